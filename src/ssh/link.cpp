#include "ssh/transport.h"

#include <libssh/server.h>  // ssh_send_keepalive is declared here, yet works for clients

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "platform/platform.h"

// A hop's connection: its libssh session over a socket pair, the pumps that
// carry the pair's bytes to the real stream, keepalives and teardown.
namespace varnolt::transport {
namespace {

constexpr std::size_t kPumpBuffer = 64 * 1024;
// Calls before the channel pump gives up on a partial packet in one go
// (libssh reads at most 4 KiB of its socket per call).
constexpr int kPartialReads = 64;
// libssh's own limits would let a re-key wait for 4 GiB; these are the
// client's (1 GiB either way, or an hour).
constexpr std::uint64_t kRekeyBytes = 1ull << 30;
constexpr std::uint32_t kRekeySeconds = 3600;
// How long teardown lets a pump forward the disconnect before closing.
constexpr auto kShutdownGrace = std::chrono::seconds(2);

}  // namespace

Link::Link(Executor ex, std::shared_ptr<Signal> sig)
    : executor(ex),
      signal(std::move(sig)),
      pump_end(ex),
      deadline_timer(ex),
      last_rx(Clock::now()),
      keepalive_timer(ex) {}

Link::~Link() { release_session(); }

void Link::release_session() {
    if (!session) return;
    disconnect();
    ssh_free(session);
    session = nullptr;
}

void Link::disconnect() {
    if (!session || disconnected) return;
    disconnected = true;
    ssh_disconnect(session);
    // libssh closes the descriptor given through SSH_OPTIONS_FD itself when
    // the stream fails, and leaves it open otherwise (also when it never
    // took it): close it here if it is still ours, which also tells the pump
    // the end.
    if (libssh_socket) libssh_socket->close_if_open();
}

// A message the server sends unasked (a channel opened towards us, a global
// or channel request) would stay in libssh's message list for the life of
// the session; each is refused at once and freed, unless it opens a channel
// the link's hook takes (it has replied then; libssh frees the message).
static int refuse_server_message(ssh_session, ssh_message message, void* user) {
    auto* link = static_cast<Link*>(user);
    if (link && link->on_channel_open && ssh_message_type(message) == SSH_REQUEST_CHANNEL_OPEN &&
        link->on_channel_open(message))
        return 0;
    return 1;
}

Status Link::create_session(const Connection& c) {
    // A local socket pair (two loopback TCP sockets on Windows).
    auto pair = platform::stream_pair();
    if (!pair) return pair.take_error();
    asio::error_code ec;
    pump_end.assign(asio::generic::stream_protocol(pair->family, pair->protocol),
                    static_cast<asio::generic::stream_protocol::socket::native_handle_type>(pair->first), ec);
    const socket_t fd = static_cast<socket_t>(pair->second);
    if (ec) {
        platform::HandedSocket(pair->first).close_if_open();
        platform::HandedSocket(pair->second).close_if_open();
        return Error(ec.message());
    }
    libssh_socket = std::make_unique<platform::HandedSocket>(static_cast<std::intptr_t>(fd));

    session = ssh_new();
    if (!session) {
        libssh_socket->close_if_open();
        return Error("не удалось создать сессию SSH");
    }
    ssh_set_blocking(session, 0);
    ssh_set_counters(session, &counts->libssh, nullptr);
    ssh_set_message_callback(session, &refuse_server_message, this);
    // The user's OpenSSH files are never read: no config, no known_hosts
    // (host keys are checked against the program's own file).
    bool process_config = false;
    unsigned int port_value = c.port;
    std::uint64_t rekey_bytes = kRekeyBytes;
    std::uint32_t rekey_seconds = kRekeySeconds;
    int nodelay = 0;
    bool ok = ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &process_config) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_FD, &fd) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_PORT, &port_value) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, platform::null_device()) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, platform::null_device()) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK &&
              ssh_options_set(session, SSH_OPTIONS_NODELAY, &nodelay) == SSH_OK;
    // The stream is ours, so libssh needs the host name only for its own
    // known_hosts lookup, which reads the null device. It refuses names
    // OpenSSH accepts ("_" in container, NetBIOS and /etc/hosts names): those
    // get a stand-in, since without any name the lookup leaves a misleading
    // error text behind.
    if (ok && ssh_options_set(session, SSH_OPTIONS_HOST, c.host.c_str()) != SSH_OK)
        ok = ssh_options_set(session, SSH_OPTIONS_HOST, "unnamed.invalid") == SSH_OK;
    // An empty user name logs in as the local account, as OpenSSH does
    // (libssh fills it in itself; it refuses an empty one).
    if (ok && !c.user.empty()) ok = ssh_options_set(session, SSH_OPTIONS_USER, c.user.c_str()) == SSH_OK;
    if (!ok) return libssh_error(session);
    return Status();
}

void Link::note_library_state() {
    if (!handshake_done || closed_seen || lent || !session || disconnected) return;
    if (ssh_is_connected(session)) return;
    closed_seen = true;
    const char* text = ssh_get_error(session);
    closed_reason = text ? text : "";
}

std::optional<Error> Link::lost_error() const {
    if (dropped) return Error(kServerSilent);
    if (!closed_seen) return std::nullopt;
    // "Received SSH_MSG_DISCONNECT: 2:Too many authentication failures"
    constexpr std::string_view kDisconnect = "Received SSH_MSG_DISCONNECT: ";
    std::string_view reason = closed_reason;
    if (reason.starts_with(kDisconnect)) {
        reason.remove_prefix(kDisconnect.size());
        if (auto colon = reason.find(':'); colon != std::string_view::npos) reason.remove_prefix(colon + 1);
    }
    if (reason.empty()) return Error(kServerClosed);
    return Error(std::string(reason)).wrap(kServerClosed);
}

std::optional<Error> Link::settle_lost() {
    if (dropped) return Error(kServerSilent);
    if (!rx_ended) return std::nullopt;
    if (!closed_seen && !lent && session && !disconnected) {
        // Each call reads one buffer of what is waiting; the disconnect
        // message, if any, is the last thing the server sent.
        for (int i = 0; i < 64 && ssh_is_connected(session); ++i) ssh_blocking_flush(session, 0);
        note_library_state();
    }
    if (auto lost = lost_error()) return lost;
    return Error(kServerClosed);
}

void Link::note_rx() {
    last_rx = Clock::now();
    unanswered = 0;
}

void Link::set_deadline(Clock::time_point when) {
    deadline = when;
    arm_wake(deadline_timer, when, signal);
}

void Link::clear_deadline() {
    deadline.reset();
    deadline_timer.cancel();
}

namespace {

// Pump end -> server, over TCP.
asio::awaitable<void> pump_up_tcp(std::shared_ptr<Link> link) {
    std::vector<char> buf(kPumpBuffer);
    for (;;) {
        asio::error_code ec;
        std::size_t n =
            co_await link->pump_end.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        link->wake();  // libssh may be waiting for room to write
        if (!link->tcp) break;
        co_await asio::async_write(*link->tcp, asio::buffer(buf.data(), n),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    asio::error_code ignored;
    if (link->tcp) link->tcp->shutdown(asio::socket_base::shutdown_send, ignored);
    --link->pumps_running;
    link->wake();
}

// Server -> pump end, over TCP.
asio::awaitable<void> pump_down_tcp(std::shared_ptr<Link> link) {
    std::vector<char> buf(kPumpBuffer);
    for (;;) {
        asio::error_code ec;
        if (!link->tcp) break;
        std::size_t n =
            co_await link->tcp->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        link->note_rx();
        co_await asio::async_write(link->pump_end, asio::buffer(buf.data(), n),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        link->counts->delivered += n;
        link->wake();
    }
    asio::error_code ignored;
    link->pump_end.shutdown(asio::socket_base::shutdown_send, ignored);
    link->rx_ended = true;
    --link->pumps_running;
    link->wake();
}

// Pump end -> server, through the previous hop's direct-tcpip channel.
asio::awaitable<void> pump_up_channel(std::shared_ptr<Link> link) {
    std::vector<char> buf(kPumpBuffer);
    for (;;) {
        asio::error_code ec;
        std::size_t n =
            co_await link->pump_end.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        link->wake();
        std::size_t off = 0;
        bool failed = false;
        while (off < n) {
            const auto seen = link->signal->generation();
            if (!link->through->channels_valid()) {
                failed = true;
                break;
            }
            const std::size_t room = std::min(n - off, writable_bytes(link->through->session));
            int rc =
                room == 0 ? 0 : ssh_channel_write(link->forward, buf.data() + off, static_cast<std::uint32_t>(room));
            if (rc < 0) {
                failed = true;
                break;
            }
            off += static_cast<std::size_t>(rc);
            if (off < n) co_await link->signal->wait_at_most(seen, transport::kRepoll);
        }
        if (failed) break;
    }
    // Only EOF here: the down pump closes the channel once the far side has
    // ended too, so the jump host delivers everything first.
    if (link->through->channels_valid() && ssh_channel_is_open(link->forward)) ssh_channel_send_eof(link->forward);
    --link->pumps_running;
    link->wake();
}

// Server -> pump end, from the previous hop's direct-tcpip channel.
asio::awaitable<void> pump_down_channel(std::shared_ptr<Link> link) {
    std::vector<char> buf(kPumpBuffer);
    transport::ChannelInput input;
    const Link& through = *link->through;
    for (;;) {
        const auto seen = link->signal->generation();
        // Not ended by `stopping`: at teardown the jump host must see this
        // channel closed from the far side before it gets its own
        // disconnect, or it drops what it still had to deliver.
        if (!through.channels_valid()) break;
        // Everything that has arrived, up to the buffer, goes to the next
        // hop in one write and one wake-up: a packet at a time would cost a
        // write, a wake of the session and a poll of the pair by the next
        // hop's libssh for each. libssh reads at most 4 KiB of the previous
        // hop's stream per call, and a packet of this channel is up to
        // 32 KiB: keep calling while that hop's pair holds bytes, or each
        // packet waits for a re-poll.
        std::size_t got = 0;
        bool ended = false;
        for (int i = 0; i < kPartialReads && got < buf.size() && input.worth_reading(through); ++i) {
            const int n = ssh_channel_read_nonblocking(link->forward, buf.data() + got,
                                                       static_cast<std::uint32_t>(buf.size() - got), 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 || ssh_channel_is_eof(link->forward) || ssh_channel_is_closed(link->forward)) {
                ended = true;
                break;
            }
            input.found_empty(through);
        }
        if (got > 0) {
            link->note_rx();
            asio::error_code ec;
            co_await asio::async_write(link->pump_end, asio::buffer(buf.data(), got),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            link->counts->delivered += got;
            link->wake();
            continue;
        }
        if (ended || ssh_channel_is_eof(link->forward) || ssh_channel_is_closed(link->forward)) break;
        co_await link->signal->wait_at_most(seen, transport::kRepoll);
    }
    if (through.channels_valid() && ssh_channel_is_open(link->forward)) ssh_channel_close(link->forward);
    asio::error_code ignored;
    link->pump_end.shutdown(asio::socket_base::shutdown_send, ignored);
    link->rx_ended = true;
    --link->pumps_running;
    link->wake();
}

// Silent for too long: drop the stream; libssh sees the end and every
// channel over this hop ends with it.
void drop(Link& link) {
    link.dropped = true;
    asio::error_code ignored;
    link.pump_end.shutdown(asio::socket_base::shutdown_both, ignored);
    if (link.tcp) link.tcp->close(ignored);
    if (link.forward && link.through->channels_valid()) ssh_channel_close(link.forward);
    link.wake();
}

asio::awaitable<void> keepalive_loop(std::shared_ptr<Link> link, std::chrono::milliseconds interval,
                                     int max_unanswered) {
    auto last_sent = Clock::now();
    for (;;) {
        const auto due = std::max(link->last_rx, last_sent) + interval;
        link->keepalive_timer.expires_at(due);
        asio::error_code ec;
        co_await link->keepalive_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (link->stopping || !link->session) co_return;
        const auto now = Clock::now();
        if (now < std::max(link->last_rx, last_sent) + interval) continue;  // the server spoke meanwhile
        if (!link->authenticated) {
            // No server answers a keepalive request before login (OpenSSH
            // replies "unimplemented", after which libssh 0.10 never sends
            // another): the silence counts only while the server owes us a
            // reply, and an ignore message keeps NAT mappings alive.
            if (link->owed_since &&
                now - std::max(link->last_rx, *link->owed_since) >= interval * (max_unanswered + 1)) {
                drop(*link);
                co_return;
            }
            if (!link->lent) ssh_send_ignore(link->session, "");
            last_sent = now;
            link->wake();
            continue;
        }
        if (link->unanswered >= max_unanswered) {
            drop(*link);
            co_return;
        }
        // libssh keeps one global request pending: a first call may only
        // collect the previous reply, the second then sends.
        ssh_send_keepalive(link->session);
        ssh_send_keepalive(link->session);
        ++link->unanswered;
        last_sent = now;
        link->wake();  // the calls may have read packets others wait for
    }
}

}  // namespace

void Link::start_pumps() {
    auto self = shared_from_this();
    pumps_running = 2;
    if (tcp) {
        asio::co_spawn(executor, pump_up_tcp(self), asio::detached);
        asio::co_spawn(executor, pump_down_tcp(self), asio::detached);
    } else {
        asio::co_spawn(executor, pump_up_channel(self), asio::detached);
        asio::co_spawn(executor, pump_down_channel(self), asio::detached);
    }
}

void Link::start_keepalive(std::chrono::milliseconds interval, int max_unanswered) {
    asio::co_spawn(executor, keepalive_loop(shared_from_this(), interval, max_unanswered), asio::detached);
}

asio::awaitable<void> Link::shutdown() {
    auto self = shared_from_this();
    stopping = true;
    keepalive_timer.cancel();
    clear_deadline();
    asio::steady_timer grace(executor);
    arm_wake(grace, Clock::now() + kShutdownGrace, signal);
    // Output libssh still buffers (for a jump host: the next hop's last
    // bytes) would be dropped by the disconnect: hand it to the pump first.
    if (session && !disconnected)
        co_await repeat(
            signal, [this] { return ssh_blocking_flush(session, 0); },
            [&] { return !session || Clock::now() >= grace.expiry(); });
    disconnect();  // the pumps forward the disconnect message, then see the end
    wake();
    for (;;) {
        const auto seen = signal->generation();
        if (pumps_running <= 0 || Clock::now() >= grace.expiry()) break;
        co_await signal->wait_at_most(seen, kRepoll);
    }
    grace.cancel();
    asio::error_code ignored;
    if (tcp) tcp->close(ignored);
    pump_end.close(ignored);
    release_session();
    wake();
}

}  // namespace varnolt::transport
