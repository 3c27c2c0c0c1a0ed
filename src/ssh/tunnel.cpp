/*
 * Drives one forwarded connection between a local TCP socket and an SSH channel as a state
 * machine. The constructors pick the starting stage, begin() starts the socket side, and step() is
 * called again and again by the flow to advance whichever stage is current. Asynchronous socket
 * reads, writes and the local connect only set flags and byte counts and then notify the flow's
 * signal; every channel call and every stage decision happens inside step(). An accepted SOCKS
 * connection runs Socks, Opening, Open; a plain accepted one starts at Opening; a server-opened
 * channel starts at Connecting, and every path ends in close(), which sets Done.
 */
#include "ssh/tunnel.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <climits>

namespace varnolt {

namespace {

// One chunk each way: two SSH packets of the largest size we accept. More
// buys nothing on loopback and costs memory per connection.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

Tunnel::Tunnel(const FlowContext& cx, asio::ip::tcp::socket socket, Target target, bool socks)
    : cx_(cx), socket_(std::move(socket)), target_(std::move(target)), stage_(socks ? Stage::Socks : Stage::Opening),
      up_(kChunk), down_(kChunk) {
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    if (!ec) {
        origin_host_ = peer.address().to_string();
        origin_port_ = peer.port();
    }
    // Small writes (keys in a forwarded session, requests) must not wait
    // for the peer's delayed ACK.
    socket_.set_option(asio::ip::tcp::no_delay(true), ec);
    // A SOCKS connection gets its channel only once the handshake names a target, in step_socks; a
    // null result here is reported by step_opening.
    channel_ = stage_ == Stage::Opening ? ssh_channel_new(cx_.session()) : nullptr;
}

// The socket is created unconnected on the flow's executor; connect_local() resolves the target
// and connects it.
Tunnel::Tunnel(const FlowContext& cx, ssh_channel channel, Target target)
    : cx_(cx), socket_(cx.executor), channel_(channel), target_(std::move(target)), stage_(Stage::Connecting),
      up_(kChunk), down_(kChunk) {}

// Runs the same teardown as a finished tunnel, so dropping a tunnel before Done still closes the
// socket and frees the channel.
Tunnel::~Tunnel() { close(); }

void Tunnel::begin() {
    // Connecting has no socket yet, so the first move is to resolve and connect; every other stage
    // starts by reading from the accepted socket.
    if (stage_ == Stage::Connecting)
        connect_local();
    else
        read_socket();
}

void Tunnel::close() {
    asio::error_code ignored;
    socket_.close(ignored);
    // The channel is freed only while the target reports its channels valid; otherwise the handle
    // is only forgotten.
    if (channel_ && cx_.target->channels_valid()) {
        if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
        ssh_channel_free(channel_);
    }
    // With channel_ null and stage_ Done, a second close() (finish, then the destructor) frees
    // nothing twice, and pending handlers that check Done start nothing new.
    channel_ = nullptr;
    stage_ = Stage::Done;
}

void Tunnel::finish(std::optional<std::string> notice) {
    if (notice) cx_.notice(*notice);
    close();
}

void Tunnel::read_socket() {
    // At most one read is in flight, and none after end of stream or close. The read appends after
    // up_len_, so early SOCKS data already in up_ stays in front.
    if (reading_ || socket_eof_ || stage_ == Stage::Done) return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(up_.data() + up_len_, up_.size() - up_len_),
                            [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                                self->reading_ = false;
                                // Any error, end of stream included, is treated as the end of the
                                // upward direction.
                                if (ec)
                                    self->socket_eof_ = true;
                                else
                                    self->up_len_ += n;
                                self->cx_.signal->notify();
                            });
}

void Tunnel::write_socket(std::string bytes) {
    // The reply lives in a member because async_write needs the bytes until it completes; writing_
    // tells the steppers a write is still pending.
    reply_ = std::move(bytes);
    writing_ = true;
    asio::async_write(socket_, asio::buffer(reply_), [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
        self->writing_ = false;
        // A failed write is acted on at the next step: step_socks finishes, step_open closes.
        if (ec) self->socket_failed_ = true;
        self->cx_.signal->notify();
    });
}

void Tunnel::write_down(std::size_t n) {
    // step_open reads nothing more into down_ until this write completes and clears writing_,
    // which is the downward backpressure.
    writing_ = true;
    asio::async_write(socket_, asio::buffer(down_.data(), n),
                      [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          self->writing_ = false;
                          if (ec) self->socket_failed_ = true;
                          self->cx_.signal->notify();
                      });
}

void Tunnel::connect_local() {
    // The resolver is captured by the handler so it lives until resolution completes.
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(cx_.executor);
    resolver->async_resolve(
        target_.host, std::to_string(target_.port),
        [self = shared_from_this(), resolver](const asio::error_code& ec, asio::ip::tcp::resolver::results_type found) {
            // The tunnel may have been closed while resolution ran; then no connect is started.
            if (self->stage_ == Stage::Done) return;
            if (ec) {
                // Failure is reported by step() in the Connecting stage, whose notice names the
                // row and target.
                self->socket_failed_ = true;
                self->cx_.signal->notify();
                return;
            }
            asio::async_connect(self->socket_, found,
                                [self](const asio::error_code& ec2, const asio::ip::tcp::endpoint&) {
                                    if (self->stage_ == Stage::Done) return;
                                    if (ec2) {
                                        self->socket_failed_ = true;
                                    } else {
                                        asio::error_code ignored;
                                        self->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
                                        // Switching to Open lets step_open relay data, and the
                                        // first socket read starts here.
                                        self->stage_ = Stage::Open;
                                        self->read_socket();
                                    }
                                    self->cx_.signal->notify();
                                });
        });
}

// Returns true when the current stage changed state or moved bytes.
bool Tunnel::step() {
    switch (stage_) {
    case Stage::Socks: return step_socks();
    case Stage::Opening: return step_opening();
    case Stage::Connecting:
        // Connecting waits on connect_local's handlers: success switches the stage to Open there,
        // so only a failure needs handling here.
        if (socket_failed_) {
            finish("Пересылка «" + target_.row + "»: не удалось подключиться к " + target_.host + ":" +
                   std::to_string(target_.port));
            return true;
        }
        return false;
    case Stage::Open: return step_open();
    case Stage::Done: return false;
    }
    return false;
}

bool Tunnel::step_socks() {
    // Nothing happens while a reply is being written, so a failure or refusal reply is sent in
    // full before the socket closes.
    if (writing_) return false;
    if (close_after_write_ || socket_failed_) {
        finish(std::nullopt);
        return true;
    }
    // An empty buffer means waiting for more of the request; a client that hangs up first ends the
    // tunnel without a notice.
    if (up_len_ == 0) {
        if (socket_eof_) {
            finish(std::nullopt);
            return true;
        }
        read_socket();
        return false;
    }
    const socks::Handshake::State state = socks_.feed(std::string_view(up_.data(), up_len_));
    // Every byte read so far went to the handshake, so the buffer is emptied and no byte is fed
    // twice.
    up_len_ = 0;
    std::string reply = socks_.take_reply();
    // A failure is noticed and the tunnel closes once its reply is written; with no reply to send
    // it closes now.
    if (state == socks::Handshake::State::Failed) {
        cx_.notice("SOCKS («" + target_.row + "»): " + socks_.failure());
        close_after_write_ = true;
        if (reply.empty()) {
            finish(std::nullopt);
            return true;
        }
    }
    if (!reply.empty()) write_socket(std::move(reply));
    // The requested target replaces the configured one, and bytes the client sent after the
    // request move to the front of up_ to go up once the channel opens.
    if (state == socks::Handshake::State::Connect) {
        target_.host = socks_.host();
        target_.port = socks_.port();
        const std::string early = socks_.take_early_data();
        std::copy(early.begin(), early.end(), up_.begin());
        up_len_ = early.size();
        channel_ = ssh_channel_new(cx_.session());
        stage_ = Stage::Opening;
    }
    return true;
}

bool Tunnel::step_opening() {
    if (writing_) return false;  // a SOCKS reply is still on its way
    // A null channel from ssh_channel_new ends the tunnel with libssh's error for the session.
    if (!channel_) {
        finish("Пересылка «" + target_.row + "»: " + transport::libssh_error(cx_.session()).chain());
        return true;
    }
    // The open is non-blocking: SSH_AGAIN leaves the stage at Opening, and the next step retries
    // the same call.
    const int rc = ssh_channel_open_forward(channel_, target_.host.c_str(), target_.port, origin_host_.c_str(),
                                            origin_port_);
    if (rc == SSH_AGAIN) return false;
    // The handshake state shows whether this connection came through SOCKS and so is owed a reply.
    const bool socks = socks_.state() == socks::Handshake::State::Connect;
    if (rc != SSH_OK) {
        cx_.notice("Пересылка «" + target_.row + "»: сервер не открыл канал до " + target_.host + ":" +
                   std::to_string(target_.port) + ": " + transport::libssh_error(cx_.session()).chain());
        // A SOCKS client is sent a refusal first: the stage returns to Socks with
        // close_after_write_, so step_socks closes once the reply is written.
        if (socks && !writing_) {
            ssh_channel_free(channel_);
            channel_ = nullptr;
            close_after_write_ = true;
            stage_ = Stage::Socks;
            write_socket(socks_.refused());
        } else {
            close();
        }
        return true;
    }
    stage_ = Stage::Open;
    // The success reply goes out before relaying starts; read_socket then appends after any early
    // data already in up_.
    if (socks) write_socket(socks_.succeeded());
    read_socket();
    return true;
}

bool Tunnel::step_open() {
    bool moved = false;
    ssh_session s = cx_.session();
    // A socket write failure, or channels no longer valid, ends the tunnel before any channel
    // call.
    if (socket_failed_ || !cx_.target->channels_valid()) {
        close();
        return true;
    }
    // Up: what the socket gave, as far as the channel's window and the
    // session's socket pair take it.
    if (up_off_ < up_len_) {
        // The write is capped by pending bytes, the session's writable bytes and the channel
        // window. Example: 5000 pending, window 2048, writable 4096 gives 2048; the rest waits for
        // the window to open.
        const std::size_t room = std::min({up_len_ - up_off_, transport::writable_bytes(s),
                                           static_cast<std::size_t>(ssh_channel_window_size(channel_))});
        if (room > 0) {
            const int rc = ssh_channel_write(channel_, up_.data() + up_off_, static_cast<std::uint32_t>(room));
            if (rc < 0) {
                close();
                return true;
            }
            // The channel may take fewer bytes than offered; the offset keeps the rest for the
            // next step.
            up_off_ += static_cast<std::size_t>(rc);
            moved = rc > 0;
        }
    }
    // Only once the whole chunk is gone is the buffer reset and the socket read again; EOF goes to
    // the channel once, after the last data.
    if (up_off_ == up_len_) {
        up_off_ = up_len_ = 0;
        if (socket_eof_ && !eof_sent_ && ssh_channel_is_open(channel_)) {
            ssh_channel_send_eof(channel_);
            eof_sent_ = true;
            moved = true;
        }
        read_socket();
    }
    // Down: the next chunk only once the last one is written.
    if (!writing_ && !down_shut_ && down_input_.worth_reading(*cx_.target)) {
        const int n = ssh_channel_read_nonblocking(channel_, down_.data(), static_cast<std::uint32_t>(down_.size()), 0);
        if (n > 0) {
            write_down(static_cast<std::size_t>(n));
            moved = true;
        } else if (n < 0 || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
            asio::error_code ignored;
            // Channel EOF, close or error half-closes the socket's send side, so the local peer
            // sees end of stream while its own writes can still go up.
            socket_.shutdown(asio::socket_base::shutdown_send, ignored);
            down_shut_ = true;
            moved = true;
        } else {
            // An empty read is reported to down_input_, whose worth_reading gates the read above.
            down_input_.found_empty(*cx_.target);
        }
    }
    // Over when both directions have ended, or the server closed the channel.
    if (!writing_ && down_shut_ && (eof_sent_ || ssh_channel_is_closed(channel_))) {
        close();
        moved = true;
    }
    return moved;
}

}  // namespace varnolt
