#include "ssh/shell_flow.h"

#include <algorithm>

namespace varnolt {

namespace {

// Calls before giving up on a partial packet in one go; a packet of the
// largest size libssh accepts needs about ten. libssh reads at most 4 KiB of
// its end of the socket pair per call, so one packet of 16-32 KiB (shell
// output through a jump host) takes several calls: keep calling while the
// pair holds bytes instead of waiting for the next wake-up.
constexpr int kPartialReads = 64;

}  // namespace

ShellFlow::ShellFlow(FlowContext context, Receiver<SessionCommand>& commands)
    : cx_(std::move(context)), commands_(commands), rng_(std::random_device{}()) {}

ShellFlow::~ShellFlow() { stop(); }

int ShellFlow::on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
    auto* self = static_cast<ShellFlow*>(user);
    self->cx_.emit({SessionEvent::Output{std::string(static_cast<const char*>(data), len)}});
    ++self->outputs_;
    return static_cast<int>(len);
}

void ShellFlow::on_end(ssh_session, ssh_channel, void* user) {
    auto* self = static_cast<ShellFlow*>(user);
    self->eof_ = true;
    self->cx_.signal->notify();
}

bool ShellFlow::ended() const {
    return eof_ || !channel_ || ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_);
}

asio::awaitable<Status> ShellFlow::open(std::uint16_t columns, std::uint16_t rows, bool forward_agent) {
    ssh_session s = cx_.session();
    auto give_up = [this] { return cx_.tab_gone(); };
    channel_ = ssh_channel_new(s);
    if (!channel_) co_return transport::libssh_error(s);
    int rc = co_await transport::repeat(cx_.signal, [this] { return ssh_channel_open_session(channel_); }, give_up);
    if (rc != SSH_OK) co_return transport::libssh_error(s);

    callbacks_.userdata = this;
    callbacks_.channel_data_function = &ShellFlow::on_data;
    callbacks_.channel_eof_function = &ShellFlow::on_end;
    callbacks_.channel_close_function = &ShellFlow::on_end;
    ssh_callbacks_init(&callbacks_);
    if (ssh_set_channel_callbacks(channel_, &callbacks_) != SSH_OK) co_return transport::libssh_error(s);

    // The replies to these two requests do not matter: a refusal shows in
    // the shell's output (or its absence). Only a broken connection fails.
    auto broken = [&] {
        return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_channel_is_open(channel_);
    };
    if (forward_agent) {
        rc = co_await transport::repeat(cx_.signal, [this] { return ssh_channel_request_auth_agent(channel_); },
                                        give_up);
        if (rc == SSH_ERROR && broken()) co_return transport::libssh_error(s);
    }
    rc = co_await transport::repeat(
        cx_.signal, [&] { return ssh_channel_request_pty_size(channel_, "xterm-256color", columns, rows); }, give_up);
    if (rc == SSH_ERROR && broken()) co_return transport::libssh_error(s);
    rc = co_await transport::repeat(cx_.signal, [this] { return ssh_channel_request_shell(channel_); }, give_up);
    if (rc == SSH_ERROR && broken()) co_return transport::libssh_error(s);
    co_return Status();
}

asio::awaitable<Result<Turn>> ShellFlow::turn() {
    // Commands and output take turns starting at a random one, as the flows do.
    if (rng_() % 2 == 0) {
        Result<Turn> t = co_await take_command();
        if (!t || *t != Turn::Idle) co_return t;
        co_return take_output();
    }
    Result<Turn> t = take_output();
    if (!t || *t != Turn::Idle) co_return t;
    co_return co_await take_command();
}

asio::awaitable<Result<Turn>> ShellFlow::take_command() {
    // A closed tab ends the session at once; what it still had queued was
    // meant for a terminal that is gone.
    if (cx_.tab_gone()) co_return Turn::End;
    if (auto command = commands_.try_pop()) {
        if (Status done = co_await handle(std::move(*command)); !done) co_return done.take_error();
        co_return Turn::Moved;
    }
    co_return commands_.closed() ? Turn::End : Turn::Idle;
}

Result<Turn> ShellFlow::take_output() {
    if (ended()) return Turn::End;
    if (!input_.worth_reading(*cx_.target)) return Turn::Idle;
    const auto before = outputs_;
    int rc = 0;
    const transport::PairCounts& pair = *cx_.target->counts;
    for (int i = 0; i < kPartialReads; ++i) {
        rc = ssh_channel_poll(channel_, 0);
        if (rc != 0 || outputs_ != before || ended() || pair.unread() == 0) break;
    }
    if (rc == SSH_ERROR || rc == SSH_EOF || ended()) return Turn::End;
    if (rc == 0 && outputs_ == before) input_.found_empty(*cx_.target);
    if (rc > 0) {
        // Data the callback did not take (never expected): pass it on.
        std::string bytes(static_cast<std::size_t>(rc), '\0');
        const int n = ssh_channel_read_nonblocking(channel_, bytes.data(), static_cast<std::uint32_t>(rc), 0);
        if (n > 0) {
            bytes.resize(static_cast<std::size_t>(n));
            cx_.emit({SessionEvent::Output{std::move(bytes)}});
        }
    }
    return outputs_ != before || rc > 0 ? Turn::Moved : Turn::Idle;
}

asio::awaitable<Status> ShellFlow::handle(SessionCommand command) {
    ssh_session s = cx_.session();
    if (auto* input = std::get_if<SessionCommand::Input>(&command.value)) {
        const std::string& bytes = input->bytes;
        std::size_t off = 0;
        while (off < bytes.size()) {
            const auto seen = cx_.signal->generation();
            // A remote program that reads no input keeps the window shut:
            // the wait ends with the shell or with the tab.
            if (ended() || cx_.tab_gone()) co_return Status();
            // Only what the socket pair can take: a large paste must not
            // block the strand the pump that drains the pair runs on.
            const std::size_t room = std::min(bytes.size() - off, transport::writable_bytes(s));
            const int rc =
                room == 0 ? 0 : ssh_channel_write(channel_, bytes.data() + off, static_cast<std::uint32_t>(room));
            if (rc < 0) {
                if (ended()) co_return Status();
                co_return transport::libssh_error(s);
            }
            off += static_cast<std::size_t>(rc);
            // The channel window is full.
            if (off < bytes.size()) co_await cx_.signal->wait_at_most(seen, transport::kRepoll);
        }
    } else if (auto* resize = std::get_if<SessionCommand::Resize>(&command.value)) {
        const int rc = co_await transport::repeat(
            cx_.signal, [&] { return ssh_channel_change_pty_size(channel_, resize->columns, resize->rows); },
            [this] { return ended() || cx_.tab_gone(); });
        if (rc == SSH_ERROR && !ended() && !cx_.tab_gone()) co_return transport::libssh_error(s);
    }
    // Answers without a pending prompt: nothing to do.
    co_return Status();
}

void ShellFlow::stop() {
    // The channel itself goes with the connection.
    if (channel_ && cx_.target->channels_valid()) ssh_remove_channel_callbacks(channel_, &callbacks_);
    channel_ = nullptr;
}

}  // namespace varnolt
