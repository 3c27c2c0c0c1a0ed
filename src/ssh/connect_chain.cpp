#include "ssh/connect_chain.h"

#include <optional>
#include <string>

#include "platform/platform.h"
#include "ssh/hop.h"
#include "ssh/off_thread.h"

namespace varnolt {

namespace {

using transport::Clock;
using transport::Link;

// The session's side of one hop's host-key check and login.
class ChainAsk {
public:
    explicit ChainAsk(ChainSide& side) : side_(side) {}

    bool tab_gone() const { return side_.commands.senders_gone(); }
    const std::shared_ptr<Signal>& signal() const { return side_.signal; }
    void emit(SessionEvent event) { side_.emit(std::move(event)); }

    // `watch`: the hop being authenticated; the prompt also ends when its
    // connection does (the server's login time limit, a dropped link).
    asio::awaitable<Result<std::vector<Secret>>> ask(AuthPromptData prompt, Link* watch) {
        emit({SessionEvent::AuthPrompt{std::move(prompt.title), std::move(prompt.fields)}});
        for (;;) {
            const auto seen = signal()->generation();
            while (auto command = side_.commands.try_pop()) {
                // Keys and resizes typed while the prompt is open never reach the server.
                if (auto* answers = std::get_if<SessionCommand::Answers>(&command->value)) {
                    if (!answers->answers) co_return Error("ввод отменён");
                    co_return std::move(*answers->answers);
                }
            }
            if (side_.commands.closed()) co_return Error("вкладка закрыта");
            if (watch)
                if (auto lost = watch->settle_lost()) co_return *lost;
            co_await signal()->wait_at_most(seen, transport::kRepoll);
        }
    }

    asio::awaitable<bool> ask_host_key(Link& link, HostKeyQuestionData q) {
        auto [reply, answer] = make_oneshot<bool>();
        answer.set_notify([s = signal()] { s->notify(); });
        emit({SessionEvent::HostKeyQuestion{std::move(q.host), q.port, std::move(q.key_type), std::move(q.fingerprint),
                                            std::move(reply)}});
        for (;;) {
            const auto seen = signal()->generation();
            const auto polled = answer.poll();
            if (polled.answer) co_return *polled.answer;
            if (polled.dropped) co_return false;
            if (link.deadline_passed() || tab_gone()) co_return false;
            co_await signal()->wait_at_most(seen, transport::kRepoll);
        }
    }

private:
    ChainSide& side_;
};

class HopCtx final : public HopContext {
public:
    HopCtx(ChainAsk& task, Link& link, const Connection& connection)
        : task_(task), link_(link), connection_(connection) {}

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

    asio::awaitable<int> again_off_thread(const std::function<int()>& call,
                                          const std::function<void()>& cancel) override {
        for (;;) {
            const auto seen = task_.signal()->generation();
            // The call may outlive this frame (see run_off_thread): it keeps
            // a copy of `call`, and its result goes where both can reach it.
            const auto result = std::make_shared<int>(SSH_ERROR);
            const std::function<void()> work = [result, call] { *result = call(); };
            link_.lent = true;
            const bool finished = co_await run_off_thread(work, cancel, ssh::OffThread::Left::waited_for);
            link_.lent = false;
            link_.note_library_state();
            const int rc = finished ? *result : SSH_ERROR;
            if (const std::optional<int> done = settle(rc)) co_return *done;
            co_await task_.signal()->wait_at_most(seen, transport::kRepoll);
        }
    }

    asio::awaitable<bool> off_thread(const std::function<void()>& work, const std::function<void()>& cancel) override {
        co_return co_await run_off_thread(work, cancel, ssh::OffThread::Left::behind);
    }

    Error library_error() override {
        if (auto lost = link_.lost_error()) return *lost;
        return transport::libssh_error(link_.session);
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
    // When the runtime goes away meanwhile, this frame is destroyed with
    // the call still running, perhaps after the frames that started it:
    // the worker then cancels the call through what the call itself owns,
    // and waits only for a call on this hop's session (`left`), which
    // libssh frees right after.
    asio::awaitable<bool> run_off_thread(const std::function<void()>& work, const std::function<void()>& cancel,
                                         ssh::OffThread::Left left) {
        if (!worker_) worker_ = std::make_unique<ssh::OffThread>(task_.signal());
        worker_->start(work, cancel, left);
        bool cancelled = false;
        for (;;) {
            const auto seen = task_.signal()->generation();
            if (worker_->done()) break;
            if (!cancelled && (task_.tab_gone() || link_.deadline_passed() || link_.dropped || link_.rx_ended)) {
                worker_->cancel();
                cancelled = true;
            }
            co_await task_.signal()->wait_at_most(seen, transport::kRepoll);
        }
        co_return !cancelled;
    }

    ChainAsk& task_;
    Link& link_;
    const Connection& connection_;
    std::unique_ptr<ssh::OffThread> worker_;
};

}  // namespace

asio::awaitable<Status> connect_chain(ChainSide& side, const std::vector<Hop>& hops, const SessionParams& params,
                                      std::vector<std::shared_ptr<Link>>& links) {
    ChainAsk task(side);
    AuthOptions options{params.use_agent, params.scan_ssh_dir, params.profile_dir};
    if (!options.profile_dir) options.profile_dir = platform::profile_folder();
    const auto& limits = params.limits;

    for (std::size_t i = 0; i < hops.size(); ++i) {
        const Hop& hop = hops[i];
        const Connection& c = hop.connection;
        const std::string where = c.host + ":" + std::to_string(c.port) + "...";
        task.emit({SessionEvent::Notice{i == 0 ? "Подключение к " + where : "Через узел: подключение к " + where}});

        auto link = std::make_shared<Link>(side.executor, side.signal);
        link->host = c.host;
        link->port = c.port;
        const auto deadline = Clock::now() + limits.establish;
        link->set_deadline(deadline);
        links.push_back(link);

        if (i == 0) {
            auto socket =
                co_await transport::connect_tcp(side.executor, c.host, c.port, limits.tcp_connect, deadline);
            if (!socket) co_return socket.take_error();
            link->tcp.emplace(std::move(*socket));
        } else {
            auto channel = co_await transport::open_forward(links[i - 1], c.host, c.port, limits.channel_open, deadline);
            if (!channel) co_return channel.take_error();
            link->through = links[i - 1];
            link->forward = *channel;
        }
        if (auto created = link->create_session(c); !created)
            co_return created.take_error().wrap(transport::kHandshakeFailed);
        link->start_pumps();

        HopCtx ctx(task, *link, c);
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
            if (task.tab_gone()) co_return Error("вкладка закрыта");
            co_return transport::libssh_error(link->session).wrap(transport::kHandshakeFailed);
        }
        Status verified = co_await verify_host_key(ctx, params.known_hosts);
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

}  // namespace varnolt
