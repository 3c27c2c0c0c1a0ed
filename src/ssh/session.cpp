/*
 * Runs one session as a coroutine on its own strand. start_session builds the four queues, gives
 * the session-side ends to a SessionTask and returns the GUI ends. run() connects the hop chain,
 * opens the shell, SFTP and, when needed, forward flows, then polls the flows in turn until one
 * ends or fails. Finally it tears the links down and queues Closed. The queue notify hooks and the
 * flows all wake one shared Signal, so the relay loop sleeps on a single generation counter.
 */
#include "ssh/session.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include <exception>
#include <optional>
#include <random>

#include "ssh/connect_chain.h"
#include "ssh/forward_flow.h"
#include "ssh/shell_flow.h"
#include "ssh/sftp_flow.h"
#include "ssh/transport.h"

namespace varnolt {
namespace {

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
        // Any GUI command or SFTP request bumps the shared signal, which wakes relay() from its
        // wait. run() clears these hooks at its end.
        commands_.set_notify([s = signal_] { s->notify(); });
        sftp_in_.set_notify([s = signal_] { s->notify(); });
    }

    asio::awaitable<void> run();

private:
    void emit(SessionEvent event) {
        events_.push(std::move(event));
        params_.waker.request_redraw();
    }
    bool tab_gone() const { return commands_.senders_gone(); }
    FlowContext flow_context();
    asio::awaitable<Status> start_flows();
    asio::awaitable<Status> relay();
    asio::awaitable<void> teardown();

    transport::Executor ex_;
    std::shared_ptr<Signal> signal_;
    SessionParams params_;
    Receiver<SessionCommand> commands_;
    Sender<SessionEvent> events_;
    Receiver<SftpCommand> sftp_in_;
    Sender<SftpEvent> sftp_out_;
    std::minstd_rand rng_;

    std::vector<Hop> hops_;  // the chain, then the target
    std::vector<std::shared_ptr<transport::Link>> links_;
    std::vector<std::unique_ptr<Flow>> flows_;
};

asio::awaitable<void> SessionTask::run() {
    auto self = shared_from_this();
    std::optional<std::string> error;
    try {
        for (auto& hop : params_.chain) hops_.push_back(std::move(hop));
        params_.chain.clear();
        // The target becomes the last hop, so hops_.back() in start_flows() is the target's
        // connection.
        hops_.push_back(Hop{params_.target, std::move(params_.target_password)});

        ChainSide side{ex_, signal_, commands_, [this](SessionEvent e) { emit(std::move(e)); }};
        Status status = co_await connect_chain(side, hops_, params_, links_);
        if (status) status = co_await start_flows();
        if (status) status = co_await relay();
        // Each step runs only if the one before succeeded. The first failure's chain becomes the
        // Closed error, while a clean relay end leaves it empty.
        if (!status) error = status.error().chain();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Teardown runs after success, failure or an exception alike. Its own exceptions are swallowed
    // so that Closed is still queued.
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

FlowContext SessionTask::flow_context() {
    return FlowContext{ex_, signal_, links_.back(), params_.waker, [this](SessionEvent e) { emit(std::move(e)); },
                       [this] { return tab_gone(); }};
}

asio::awaitable<Status> SessionTask::start_flows() {
    const Connection& target = hops_.back().connection;
    // The agent is forwarded only while the program may use it at all.
    const bool forward_agent = target.forward_agent && params_.use_agent;
    if (target.forward_agent && !params_.use_agent)
        emit({SessionEvent::Notice{"Агент не пересылается: обращение к агенту выключено в меню «Вид»"}});
    auto shell = std::make_unique<ShellFlow>(flow_context(), commands_);
    Status opened = co_await shell->open(params_.columns, params_.rows, forward_agent);
    flows_.push_back(std::move(shell));  // torn down with the others also after a failure
    if (!opened) co_return opened;
    flows_.push_back(std::make_unique<SftpFlow>(flow_context(), sftp_in_, sftp_out_, params_.sftp_worker));
    if (!target.forwards.empty() || forward_agent) {
        auto forwards = std::make_unique<ForwardFlow>(flow_context(), target.forwards, forward_agent);
        // Pushed before start() is awaited so teardown stops it as well; `started` keeps access
        // after the move.
        ForwardFlow& started = *forwards;
        flows_.push_back(std::move(forwards));
        co_await started.start();
    }
    co_return Status();
}

asio::awaitable<Status> SessionTask::relay() {
    for (;;) {
        // The generation is read before polling, so a notify that arrives during the round makes
        // the wait below return at once instead of being missed.
        const auto seen = signal_->generation();
        bool moved = false;
        // A random first flow keeps any one flow from always being served first. With three flows
        // and first = 2, the order is 2, 0, 1. The round stops at the first flow that reports
        // Moved.
        const std::size_t first = rng_() % flows_.size();
        for (std::size_t k = 0; k < flows_.size() && !moved; ++k) {
            Result<Turn> turn = co_await flows_[(first + k) % flows_.size()]->turn();
            if (!turn) co_return turn.take_error();
            if (*turn == Turn::End) co_return Status();
            moved = *turn == Turn::Moved;
        }
        // No flow moved: sleep until a notify or the re-poll interval, whichever comes first.
        if (!moved) co_await signal_->wait_at_most(seen, transport::kRepoll);
    }
}

asio::awaitable<void> SessionTask::teardown() {
    // Flows are stopped before any link shuts down, so no flow keeps using a channel whose
    // connection is closing.
    for (auto& flow : flows_) flow->stop();
    // Target first, then each jump host, the one next to the target first.
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) co_await (*it)->shutdown();
    links_.clear();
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
    // The lambda's copy of `task` keeps the task alive until run() completes, since nothing
    // returned to the caller holds it.
    asio::co_spawn(strand, [task]() -> asio::awaitable<void> { co_await task->run(); }, asio::detached);
    return SessionEnds{std::move(commands_tx), std::move(events_rx), std::move(sftp_tx), std::move(sftp_events_rx)};
}

}  // namespace varnolt
