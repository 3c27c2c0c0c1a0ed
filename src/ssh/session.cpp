#include "ssh/session.h"

#include <libssh/callbacks.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <random>

#include "platform/platform.h"
#include "ssh/hop.h"
#include "ssh/off_thread.h"
#include "ssh/transport.h"

namespace varnolt {
namespace {

using transport::Clock;
using transport::Link;

Error libssh_error(ssh_session s) {
    const char* text = s ? ssh_get_error(s) : nullptr;
    return Error(text && *text ? text : "ошибка SSH");
}

class SessionTask;

// Calls before giving up on a partial packet in one go; a packet of the
// largest size libssh accepts needs about ten. libssh reads at most 4 KiB of
// its end of the socket pair per call, so one packet of 16-32 KiB (shell
// output through a jump host, SFTP data) takes several calls: keep calling
// while the pair holds bytes instead of waiting for the next wake-up.
constexpr int kPartialReads = 64;

class SftpChannelImpl final : public SftpChannel {
public:
    SftpChannelImpl(ssh_channel channel, transport::Executor ex, std::shared_ptr<Signal> signal,
                    std::shared_ptr<const transport::PairCounts> pair)
        : channel_(channel), executor_(ex), signal_(std::move(signal)), pair_(std::move(pair)) {}
    ssh_channel channel() override { return alive_ ? channel_ : nullptr; }
    asio::any_io_executor executor() override { return executor_; }
    bool alive() const override { return alive_; }
    std::shared_ptr<Signal> signal() override { return signal_; }

    long read(char* buf, std::size_t size) override {
        if (!alive_) return -1;
        const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
        for (int i = 0; i < kPartialReads; ++i) {
            // What the server writes to its error stream only fills the
            // window. Drained first: a call for either stream reads the
            // pair and may complete a packet of the other, and a reply left
            // in the channel after the last call would wait for a wake-up
            // that nothing sends (the re-poll, 100 ms later).
            char junk[1024];
            while (ssh_channel_read_nonblocking(channel_, junk, sizeof junk, 1) > 0) {
            }
            const int n = ssh_channel_read_nonblocking(channel_, buf, want, 0);
            if (n > 0) return n;
            if (n < 0 || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) return -1;
            if (pair_->unread() == 0) break;
        }
        return 0;
    }

    long write(const char* data, std::size_t size) override {
        if (!alive_) return -1;
        if (ssh_channel_is_closed(channel_) || ssh_channel_is_eof(channel_)) return -1;
        const std::size_t room = std::min(size, transport::writable_bytes(ssh_channel_get_session(channel_)));
        if (room == 0) return 0;
        const int rc =
            ssh_channel_write(channel_, data, static_cast<std::uint32_t>(std::min<std::size_t>(room, UINT32_MAX)));
        return rc < 0 ? -1 : rc;
    }

    void abandon() override {
        alive_ = false;
        signal_->notify();
    }

    // The session's teardown: the channel goes with the connection.
    void end() { abandon(); }

    // After abandon(): closes and frees the libssh channel (the client and
    // its workers no longer touch it).
    void release() {
        if (!channel_) return;
        if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
        ssh_channel_free(channel_);
        channel_ = nullptr;
    }

private:
    ssh_channel channel_;
    transport::Executor executor_;
    std::shared_ptr<Signal> signal_;
    std::shared_ptr<const transport::PairCounts> pair_;
    bool alive_ = true;
};

class SessionTask : public std::enable_shared_from_this<SessionTask> {
public:
    SessionTask(transport::Executor ex, SessionParams params, Receiver<SessionCommand> commands,
                Sender<SessionEvent> events, Receiver<SftpCommand> sftp_in, Sender<SftpEvent> sftp_out)
        : ex_(ex),
          signal_(Signal::create(ex)),
          params_(std::move(params)),
          commands_(std::move(commands)),
          events_(std::move(events)),
          sftp_in_(std::move(sftp_in)),
          sftp_out_(std::move(sftp_out)),
          rng_(std::random_device{}()) {
        commands_.set_notify([s = signal_] { s->notify(); });
        sftp_in_.set_notify([s = signal_] { s->notify(); });
    }

    asio::awaitable<void> run();

    // ---- used by the hop context -----------------------------------------------
    void emit(SessionEvent event);
    bool tab_gone() const { return commands_.senders_gone(); }
    const std::shared_ptr<Signal>& signal() const { return signal_; }
    // `watch`: the hop being authenticated; the prompt also ends when its
    // connection does (the server's login time limit, a dropped link).
    asio::awaitable<Result<std::vector<Secret>>> ask(AuthPromptData prompt, Link* watch);
    asio::awaitable<bool> ask_host_key(Link& link, HostKeyQuestionData question);

private:
    asio::awaitable<Status> connect_all();
    asio::awaitable<Status> open_shell();
    asio::awaitable<Status> relay();
    asio::awaitable<Status> handle_command(SessionCommand command);
    asio::awaitable<void> handle_sftp(SftpCommand command);
    asio::awaitable<Result<ssh_channel>> open_sftp_channel();
    asio::awaitable<void> teardown();
    bool shell_ended() const;

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
        auto* self = static_cast<SessionTask*>(user);
        self->emit({SessionEvent::Output{std::string(static_cast<const char*>(data), len)}});
        ++self->outputs_;
        return static_cast<int>(len);
    }
    static void on_eof(ssh_session, ssh_channel, void* user) {
        auto* self = static_cast<SessionTask*>(user);
        self->shell_eof_ = true;
        self->signal_->notify();
    }
    static void on_close(ssh_session, ssh_channel, void* user) {
        auto* self = static_cast<SessionTask*>(user);
        self->shell_eof_ = true;
        self->signal_->notify();
    }

    transport::Executor ex_;
    std::shared_ptr<Signal> signal_;
    SessionParams params_;
    Receiver<SessionCommand> commands_;
    Sender<SessionEvent> events_;
    Receiver<SftpCommand> sftp_in_;
    Sender<SftpEvent> sftp_out_;
    std::minstd_rand rng_;

    std::vector<Hop> hops_;  // the chain, then the target
    std::vector<std::shared_ptr<Link>> links_;
    ssh_channel shell_ = nullptr;
    ssh_channel_callbacks_struct shell_callbacks_{};
    bool shell_eof_ = false;
    std::uint64_t outputs_ = 0;
    std::shared_ptr<SftpChannelImpl> sftp_;
    bool sftp_queue_done_ = false;
};

class HopCtx final : public HopContext {
public:
    HopCtx(SessionTask& task, Link& link, const Connection& connection)
        : task_(task), link_(link), connection_(connection) {}
    ~HopCtx() override {
        // Only when the runtime goes away mid-call: the call must return
        // before its thread can be joined.
        if (worker_ && !worker_->done() && cancel_) cancel_();
    }

    ssh_session session() override { return link_.session; }
    const Connection& connection() override { return connection_; }

    // After one call of a retried libssh function: its final result, or
    // nothing while it still asks to be called again (the wait's start is
    // kept for the liveness check).
    std::optional<int> settle(int rc) {
        if (rc != SSH_AGAIN && rc != SSH_AUTH_AGAIN) {
            link_.owed_since.reset();
            return rc;
        }
        if (gave_up()) {
            link_.owed_since.reset();
            return SSH_ERROR;
        }
        if (!link_.owed_since) link_.owed_since = transport::Clock::now();
        return std::nullopt;
    }

    asio::awaitable<int> again(std::function<int()> call) override {
        for (;;) {
            const auto seen = task_.signal()->generation();
            const int rc = call();
            link_.note_library_state();
            if (const std::optional<int> done = settle(rc)) co_return *done;
            co_await task_.signal()->wait_at_most(seen, transport::kRepoll);
        }
    }

    asio::awaitable<int> again_off_thread(std::function<int()> call, std::function<void()> cancel) override {
        for (;;) {
            const auto seen = task_.signal()->generation();
            int rc = SSH_ERROR;
            link_.lent = true;
            const bool finished = co_await run_off_thread([&] { rc = call(); }, cancel);
            link_.lent = false;
            link_.note_library_state();
            if (!finished) rc = SSH_ERROR;
            if (const std::optional<int> done = settle(rc)) co_return *done;
            co_await task_.signal()->wait_at_most(seen, transport::kRepoll);
        }
    }

    asio::awaitable<bool> off_thread(std::function<void()> work, std::function<void()> cancel) override {
        co_return co_await run_off_thread(std::move(work), std::move(cancel));
    }

    Error library_error() override {
        if (auto lost = link_.lost_error()) return *lost;
        const char* text = link_.session ? ssh_get_error(link_.session) : nullptr;
        return Error(text && *text ? text : "ошибка SSH");
    }

    void notice(std::string text) override { task_.emit({SessionEvent::Notice{std::move(text)}}); }
    asio::awaitable<bool> ask_host_key(HostKeyQuestionData question) override {
        co_return co_await task_.ask_host_key(link_, std::move(question));
    }
    asio::awaitable<Result<std::vector<Secret>>> ask(AuthPromptData prompt) override {
        co_return co_await task_.ask(std::move(prompt), &link_);
    }

private:
    // A server that hung up (both pumps ended) and that libssh has seen go
    // (a disconnect message or the closed pair) answers no more: some libssh
    // calls keep saying "again" then, so stop asking.
    bool gave_up() const {
        return link_.deadline_passed() || task_.tab_gone() || link_.dropped ||
               (link_.pumps_running == 0 && !link_.lent && !ssh_is_connected(link_.session));
    }

    // Runs `work` on the worker thread and waits for it on the session's
    // signal; cancels it (once) when the tab closes or the connection ends,
    // and still waits for it to return. False when it was cancelled.
    asio::awaitable<bool> run_off_thread(std::function<void()> work, std::function<void()> cancel) {
        if (!worker_) worker_ = std::make_unique<ssh::OffThread>(task_.signal());
        cancel_ = cancel;
        worker_->start(std::move(work));
        bool cancelled = false;
        for (;;) {
            const auto seen = task_.signal()->generation();
            if (worker_->done()) break;
            if (!cancelled && (task_.tab_gone() || link_.deadline_passed() || link_.dropped || link_.rx_ended)) {
                cancel();
                cancelled = true;
            }
            co_await task_.signal()->wait_at_most(seen, transport::kRepoll);
        }
        cancel_ = nullptr;
        co_return !cancelled;
    }

    SessionTask& task_;
    Link& link_;
    const Connection& connection_;
    std::unique_ptr<ssh::OffThread> worker_;
    std::function<void()> cancel_;
};


void SessionTask::emit(SessionEvent event) {
    events_.push(std::move(event));
    params_.waker.request_redraw();
}

asio::awaitable<Result<std::vector<Secret>>> SessionTask::ask(AuthPromptData prompt, Link* watch) {
    emit({SessionEvent::AuthPrompt{std::move(prompt.title), std::move(prompt.fields)}});
    for (;;) {
        const auto seen = signal_->generation();
        while (auto command = commands_.try_pop()) {
            // Keys and resizes typed while the prompt is open never reach the server.
            if (auto* answers = std::get_if<SessionCommand::Answers>(&command->value)) {
                if (!answers->answers) co_return Error("ввод отменён");
                co_return std::move(*answers->answers);
            }
        }
        if (commands_.closed()) co_return Error("вкладка закрыта");
        if (watch)
            if (auto lost = watch->settle_lost()) co_return *lost;
        co_await signal_->wait_at_most(seen, transport::kRepoll);
    }
}

asio::awaitable<bool> SessionTask::ask_host_key(Link& link, HostKeyQuestionData q) {
    auto [reply, answer] = make_oneshot<bool>();
    answer.set_notify([s = signal_] { s->notify(); });
    emit({SessionEvent::HostKeyQuestion{std::move(q.host), q.port, std::move(q.key_type), std::move(q.fingerprint),
                                        std::move(reply)}});
    for (;;) {
        const auto seen = signal_->generation();
        const auto polled = answer.poll();
        if (polled.answer) co_return *polled.answer;
        if (polled.dropped) co_return false;
        if (link.deadline_passed() || tab_gone()) co_return false;
        co_await signal_->wait_at_most(seen, transport::kRepoll);
    }
}

asio::awaitable<void> SessionTask::run() {
    auto self = shared_from_this();
    std::optional<std::string> error;
    try {
        Status status = co_await connect_all();
        if (status) status = co_await open_shell();
        if (status) status = co_await relay();
        if (!status) error = status.error().chain();
    } catch (const std::exception& e) {
        error = e.what();
    }
    try {
        co_await teardown();
    } catch (const std::exception&) {
    }
    for (auto& hop : hops_) hop.password.release();
    params_.target_password.release();
    hops_.clear();
    emit({SessionEvent::Closed{std::move(error)}});
    // Nothing else is sent: drop the senders so the GUI ends see the close.
    events_.reset();
    commands_.set_notify(nullptr);
    sftp_in_.set_notify(nullptr);
}

asio::awaitable<Status> SessionTask::connect_all() {
    for (auto& hop : params_.chain) hops_.push_back(std::move(hop));
    params_.chain.clear();
    hops_.push_back(Hop{params_.target, std::move(params_.target_password)});

    AuthOptions options{params_.use_agent, params_.scan_ssh_dir, params_.profile_dir};
    if (!options.profile_dir) options.profile_dir = platform::profile_folder();
    const auto& limits = params_.limits;

    for (std::size_t i = 0; i < hops_.size(); ++i) {
        const Hop& hop = hops_[i];
        const Connection& c = hop.connection;
        const std::string where = c.host + ":" + std::to_string(c.port) + "...";
        emit({SessionEvent::Notice{i == 0 ? "Подключение к " + where : "Через узел: подключение к " + where}});

        auto link = std::make_shared<Link>(ex_, signal_);
        link->host = c.host;
        link->port = c.port;
        const auto deadline = Clock::now() + limits.establish;
        link->set_deadline(deadline);
        links_.push_back(link);

        if (i == 0) {
            auto socket = co_await transport::connect_tcp(ex_, c.host, c.port, limits.tcp_connect, deadline);
            if (!socket) co_return socket.take_error();
            link->tcp.emplace(std::move(*socket));
        } else {
            auto channel = co_await transport::open_forward(links_[i - 1], c.host, c.port, limits.channel_open, deadline);
            if (!channel) co_return channel.take_error();
            link->through = links_[i - 1];
            link->forward = *channel;
        }
        if (auto created = link->create_session(c); !created)
            co_return created.take_error().wrap(transport::kHandshakeFailed);
        link->start_pumps();

        HopCtx ctx(*this, *link, c);
        // libssh makes the socket blocking once connected, then writes its
        // whole output buffer in one call whenever the socket is writable:
        // a large paste would wait in send() for the pump, which runs on this
        // same strand, and stall the session and a runtime thread for good.
        const int rc = co_await ctx.again([&link = *link] {
            const int connected = ssh_connect(link.session);
            link.libssh_socket->set_non_blocking();
            return connected;
        });
        if (link->deadline_passed()) co_return Error(transport::kEstablishTimeout);
        if (rc != SSH_OK) {
            if (tab_gone()) co_return Error("вкладка закрыта");
            co_return libssh_error(link->session).wrap(transport::kHandshakeFailed);
        }
        Status verified = co_await verify_host_key(ctx, params_.known_hosts);
        if (link->deadline_passed()) co_return Error(transport::kEstablishTimeout);
        if (!verified) co_return verified.take_error().wrap(transport::kHandshakeFailed);
        link->clear_deadline();

        // Liveness is watched from here on: a server or NAT that goes silent
        // during the login would otherwise hold the tab for ever.
        link->handshake_done = true;
        link->start_keepalive(limits.keepalive_interval, limits.keepalive_max);
        if (Status authed = co_await authenticate(ctx, hop, options); !authed) co_return authed.take_error();
        link->authenticated = true;
    }
    co_return Status();
}

bool SessionTask::shell_ended() const {
    return shell_eof_ || !shell_ || ssh_channel_is_closed(shell_) || ssh_channel_is_eof(shell_);
}

asio::awaitable<Status> SessionTask::open_shell() {
    Link& target = *links_.back();
    ssh_session s = target.session;
    auto give_up = [this] { return tab_gone(); };
    shell_ = ssh_channel_new(s);
    if (!shell_) co_return libssh_error(s);
    int rc = co_await transport::repeat(signal_, [this] { return ssh_channel_open_session(shell_); }, give_up);
    if (rc != SSH_OK) co_return libssh_error(s);

    shell_callbacks_.userdata = this;
    shell_callbacks_.channel_data_function = &SessionTask::on_data;
    shell_callbacks_.channel_eof_function = &SessionTask::on_eof;
    shell_callbacks_.channel_close_function = &SessionTask::on_close;
    ssh_callbacks_init(&shell_callbacks_);
    if (ssh_set_channel_callbacks(shell_, &shell_callbacks_) != SSH_OK) co_return libssh_error(s);

    // The replies to these two requests do not matter: a refusal shows in
    // the shell's output (or its absence). Only a broken connection fails.
    auto broken = [&] { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_channel_is_open(shell_); };
    rc = co_await transport::repeat(
        signal_,
        [this] {
            return ssh_channel_request_pty_size(shell_, "xterm-256color", params_.columns, params_.rows);
        },
        give_up);
    if (rc == SSH_ERROR && broken()) co_return libssh_error(s);
    rc = co_await transport::repeat(signal_, [this] { return ssh_channel_request_shell(shell_); }, give_up);
    if (rc == SSH_ERROR && broken()) co_return libssh_error(s);
    co_return Status();
}

asio::awaitable<Status> SessionTask::relay() {
    for (;;) {
        const auto seen = signal_->generation();
        bool handled = false;
        const int first = static_cast<int>(rng_() % 3);
        for (int k = 0; k < 3 && !handled; ++k) {
            switch ((first + k) % 3) {
            case 0:
                // A closed tab ends the session at once; what it still had
                // queued was meant for a terminal that is gone.
                if (tab_gone()) co_return Status();
                if (auto command = commands_.try_pop()) {
                    if (Status done = co_await handle_command(std::move(*command)); !done) co_return done.take_error();
                    handled = true;
                } else if (commands_.closed()) {
                    co_return Status();
                }
                break;
            case 1: {
                if (shell_ended()) co_return Status();
                const auto before = outputs_;
                int rc = 0;
                const transport::PairCounts& pair = *links_.back()->counts;
                for (int i = 0; i < kPartialReads; ++i) {
                    rc = ssh_channel_poll(shell_, 0);
                    if (rc != 0 || outputs_ != before || shell_ended() || pair.unread() == 0) break;
                }
                if (rc == SSH_ERROR || rc == SSH_EOF || shell_ended()) co_return Status();
                if (rc > 0) {
                    // Data the callback did not take (never expected): pass it on.
                    std::string bytes(static_cast<std::size_t>(rc), '\0');
                    const int n = ssh_channel_read_nonblocking(shell_, bytes.data(), static_cast<std::uint32_t>(rc), 0);
                    if (n > 0) {
                        bytes.resize(static_cast<std::size_t>(n));
                        emit({SessionEvent::Output{std::move(bytes)}});
                    }
                }
                handled = outputs_ != before || rc > 0;
                break;
            }
            case 2:
                if (sftp_queue_done_) break;
                if (auto command = sftp_in_.try_pop()) {
                    co_await handle_sftp(std::move(*command));
                    handled = true;
                } else if (sftp_in_.closed()) {
                    sftp_queue_done_ = true;
                }
                break;
            }
        }
        if (!handled) co_await signal_->wait_at_most(seen, transport::kRepoll);
    }
}

asio::awaitable<Status> SessionTask::handle_command(SessionCommand command) {
    ssh_session s = links_.back()->session;
    if (auto* input = std::get_if<SessionCommand::Input>(&command.value)) {
        const std::string& bytes = input->bytes;
        std::size_t off = 0;
        while (off < bytes.size()) {
            const auto seen = signal_->generation();
            // A remote program that reads no input keeps the window shut:
            // the wait ends with the shell or with the tab.
            if (shell_ended() || tab_gone()) co_return Status();
            // Only what the socket pair can take: a large paste must not
            // block the strand the pump that drains the pair runs on.
            const std::size_t room = std::min(bytes.size() - off, transport::writable_bytes(s));
            const int rc =
                room == 0 ? 0 : ssh_channel_write(shell_, bytes.data() + off, static_cast<std::uint32_t>(room));
            if (rc < 0) {
                if (shell_ended()) co_return Status();
                co_return libssh_error(s);
            }
            off += static_cast<std::size_t>(rc);
            if (off < bytes.size()) co_await signal_->wait_at_most(seen, transport::kRepoll);  // the channel window is full
        }
    } else if (auto* resize = std::get_if<SessionCommand::Resize>(&command.value)) {
        const int rc = co_await transport::repeat(
            signal_, [&] { return ssh_channel_change_pty_size(shell_, resize->columns, resize->rows); },
            [this] { return shell_ended() || tab_gone(); });
        if (rc == SSH_ERROR && !shell_ended() && !tab_gone()) co_return libssh_error(s);
    }
    // Answers without a pending prompt: nothing to do.
    co_return Status();
}

asio::awaitable<Result<ssh_channel>> SessionTask::open_sftp_channel() {
    ssh_session s = links_.back()->session;
    ssh_channel channel = ssh_channel_new(s);
    if (!channel) co_return libssh_error(s);
    auto give_up = [this] { return tab_gone(); };
    int rc = co_await transport::repeat(signal_, [&] { return ssh_channel_open_session(channel); }, give_up);
    if (rc == SSH_OK)
        rc = co_await transport::repeat(signal_, [&] { return ssh_channel_request_subsystem(channel, "sftp"); }, give_up);
    if (rc != SSH_OK) {
        Error error = libssh_error(s);
        ssh_channel_free(channel);
        co_return error;
    }
    co_return channel;
}

asio::awaitable<void> SessionTask::handle_sftp(SftpCommand command) {
    if (sftp_ && !sftp_->alive()) {
        // Given up by its client (the server closed it, or broke the
        // protocol): this command gets a fresh channel.
        sftp_->release();
        sftp_.reset();
    }
    if (!sftp_) {
        auto channel = co_await open_sftp_channel();
        if (!channel) {
            sftp_out_.push({SftpEvent::Error{"не удалось открыть SFTP: " + channel.error().chain()}});
            params_.waker.request_redraw();
            co_return;
        }
        sftp_ = std::make_shared<SftpChannelImpl>(*channel, ex_, signal_, links_.back()->counts);
    }
    if (params_.sftp_worker) params_.sftp_worker(std::move(command), sftp_, sftp_out_, params_.waker);
}

asio::awaitable<void> SessionTask::teardown() {
    if (sftp_) sftp_->end();
    if (shell_ && !links_.empty() && links_.back()->session) ssh_remove_channel_callbacks(shell_, &shell_callbacks_);
    // Target first, then each jump host, the one next to the target first.
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) co_await (*it)->shutdown();
    links_.clear();
    shell_ = nullptr;
}

}  // namespace

SessionEnds start_session(asio::io_context& io, SessionParams params) {
    auto [commands_tx, commands_rx] = make_queue<SessionCommand>();
    auto [events_tx, events_rx] = make_queue<SessionEvent>();
    auto [sftp_tx, sftp_rx] = make_queue<SftpCommand>();
    auto [sftp_events_tx, sftp_events_rx] = make_queue<SftpEvent>();
    auto strand = asio::make_strand(io);
    auto task = std::make_shared<SessionTask>(strand, std::move(params), std::move(commands_rx), std::move(events_tx),
                                              std::move(sftp_rx), std::move(sftp_events_tx));
    asio::co_spawn(strand, [task]() -> asio::awaitable<void> { co_await task->run(); }, asio::detached);
    return SessionEnds{std::move(commands_tx), std::move(events_rx), std::move(sftp_tx), std::move(sftp_events_rx)};
}

}  // namespace varnolt
