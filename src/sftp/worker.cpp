/*
 * Runs each SFTP command of a session as a coroutine of its own. make_worker_start returns the
 * callable the session invokes per command. That callable settles a Cancel at once through a
 * CancelBoard, keeps one Client per channel, enlists Download and Upload ids, and spawns
 * run_command on the channel's executor. run_command starts the client, then clears what earlier
 * transfers left behind, then dispatches by command type. ProgressReporter limits Progress events
 * to one per interval of the options' clock.
 */
#include "sftp/worker.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <exception>
#include <type_traits>

namespace varnolt::sftp {

// The pre-increment makes ids start at 1, so 0 stays free to mean "no id" for the worker start and
// the forget after a run.
std::uint64_t next_transfer_id() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

ProgressReporter::ProgressReporter(const Events& events, const WorkerOptions& options, std::uint64_t id,
                                   std::string label)
    : events_(events), options_(options), id_(id), label_(std::move(label)), last_(options.now()) {}

void ProgressReporter::set_total(std::uint64_t total) {
    total_ = total;
    report();
}

void ProgressReporter::add(std::uint64_t bytes) {
    done_ += bytes;
    // With a 100 ms interval, adds at 30, 60 and 90 ms send nothing; an add at 100 ms reports and
    // moves last_ forward, so the next report waits another interval.
    if (options_.now() - last_ >= options_.progress_interval) report();
}

void ProgressReporter::report() {
    events_.send({SftpEvent::Progress{id_, done_, total_, label_}});
    events_.wake();
    last_ = options_.now();
}

std::shared_ptr<const CancelFlag> CancelBoard::enlist(std::uint64_t id) {
    // operator[] inserts an empty pointer for a new id, so a second enlist of the same id returns
    // the flag already there.
    auto& flag = flags_[id];
    if (!flag) flag = std::make_shared<CancelFlag>(false);
    return flag;
}

void CancelBoard::cancel(std::uint64_t id) {
    // An id never enlisted or already forgotten is ignored, so a late Cancel does nothing.
    if (auto it = flags_.find(id); it != flags_.end()) it->second->store(true);
}

void CancelBoard::forget(std::uint64_t id) { flags_.erase(id); }

asio::awaitable<void> run_command(std::shared_ptr<Client> client, SftpCommand command, const Events& events,
                                  const WorkerOptions& options, std::shared_ptr<const CancelFlag> cancelled) {
    if (std::holds_alternative<SftpCommand::Cancel>(command.value)) co_return;
    // A transfer given no flag gets one that never turns true, so the operations can always read
    // it.
    if (!cancelled) cancelled = std::make_shared<const CancelFlag>(false);
    try {
        if (Status started = co_await client->start(); !started) {
            events.send({SftpEvent::Error{"не удалось открыть SFTP: " + started.error().chain()}});
            events.wake();
            co_return;
        }
        // This runs after start succeeded and before the operation, so the operation sees a
        // channel without leftovers from a dead one.
        co_await client->clear_left_behind();
        co_await std::visit(
            [&](auto& c) -> asio::awaitable<void> {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, SftpCommand::List>)
                    co_await list_folder(*client, c, events);
                else if constexpr (std::is_same_v<C, SftpCommand::Download>)
                    co_await download(*client, c, events, options, cancelled);
                else if constexpr (std::is_same_v<C, SftpCommand::Upload>)
                    co_await upload(*client, c, events, options, cancelled);
                else if constexpr (std::is_same_v<C, SftpCommand::Delete>)
                    co_await delete_items(*client, c, events, options);
                else if constexpr (std::is_same_v<C, SftpCommand::Mkdir>)
                    co_await make_folder(*client, c, events);
                else if constexpr (std::is_same_v<C, SftpCommand::Rename>)
                    co_await rename_entry(*client, c, events);
            },
            command.value);
    } catch (const std::exception& e) {
        // Only resource exhaustion lands here; the tab still hears of it.
        events.send({SftpEvent::Error{e.what()}});
    }
    // Reached after success and after a caught exception; the failed-start path woke on its own
    // and returned earlier.
    events.wake();
}

SftpWorkerStart make_worker_start(WorkerOptions options) {
    struct State {
        WorkerOptions options;
        std::shared_ptr<Client> client;
        // What the transfers of a dead channel could not remove, for the next.
        std::shared_ptr<Client::LeftBehind> left_behind = std::make_shared<Client::LeftBehind>();
        CancelBoard cancels;
    };
    // The state is shared by the returned callable and by every spawned coroutine, so it lives as
    // long as any of them.
    auto state = std::make_shared<State>(State{std::move(options), nullptr});
    return [state](SftpCommand command, std::shared_ptr<SftpChannel> channel, Sender<SftpEvent> events, Waker waker) {
        // Called on the session's strand, like everything the client does.
        if (auto* cancel = std::get_if<SftpCommand::Cancel>(&command.value)) return state->cancels.cancel(cancel->id);
        // A different channel pointer gets a fresh Client, but left_behind is the same object, so
        // what a dead channel could not remove is still there for the new client.
        if (!state->client || state->client->channel() != channel)
            state->client = std::make_shared<Client>(channel, state->options.client, state->left_behind);
        // A transfer is enlisted before its coroutine starts: a Cancel right
        // behind it in the queue finds it.
        std::uint64_t id = 0;
        std::shared_ptr<const CancelFlag> cancelled;
        std::visit(
            [&](auto& c) {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, SftpCommand::Download> || std::is_same_v<C, SftpCommand::Upload>) {
                    // An id of 0 is replaced, so the enlisted flag and the command's reports share
                    // one id.
                    if (c.id == 0) c.id = next_transfer_id();
                    id = c.id;
                    cancelled = state->cancels.enlist(id);
                }
            },
            command.value);
        asio::co_spawn(
            channel->executor(),
            [state, client = state->client, command = std::move(command), id, cancelled,
             ev = Events(std::move(events), std::move(waker))]() mutable -> asio::awaitable<void> {
                co_await run_command(client, std::move(command), ev, state->options, cancelled);
                // Forgetting after the run keeps the board from growing; commands other than
                // transfers have id 0 and were never enlisted.
                if (id) state->cancels.forget(id);
            },
            asio::detached);
    };
}

}  // namespace varnolt::sftp
