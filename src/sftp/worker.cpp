#include "sftp/worker.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <atomic>
#include <exception>
#include <type_traits>

namespace varnolt::sftp {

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
    if (options_.now() - last_ >= options_.progress_interval) report();
}

void ProgressReporter::report() {
    events_.send({SftpEvent::Progress{id_, done_, total_, label_}});
    events_.wake();
    last_ = options_.now();
}

asio::awaitable<void> run_command(std::shared_ptr<Client> client, SftpCommand command, const Events& events,
                                  const WorkerOptions& options) {
    try {
        if (Status started = co_await client->start(); !started) {
            events.send({SftpEvent::Error{"не удалось открыть SFTP: " + started.error().chain()}});
            events.wake();
            co_return;
        }
        co_await std::visit(
            [&](auto& c) -> asio::awaitable<void> {
                using C = std::decay_t<decltype(c)>;
                if constexpr (std::is_same_v<C, SftpCommand::List>)
                    co_await list_folder(*client, c, events);
                else if constexpr (std::is_same_v<C, SftpCommand::Download>)
                    co_await download(*client, c, events, options);
                else if constexpr (std::is_same_v<C, SftpCommand::Upload>)
                    co_await upload(*client, c, events, options);
                else if constexpr (std::is_same_v<C, SftpCommand::Delete>)
                    co_await delete_items(*client, c, events);
                else if constexpr (std::is_same_v<C, SftpCommand::Mkdir>)
                    co_await make_folder(*client, c, events);
                else
                    co_await rename_entry(*client, c, events);
            },
            command.value);
    } catch (const std::exception& e) {
        // Only resource exhaustion lands here; the tab still hears of it.
        events.send({SftpEvent::Error{e.what()}});
    }
    events.wake();
}

SftpWorkerStart make_worker_start(WorkerOptions options) {
    struct State {
        WorkerOptions options;
        std::shared_ptr<Client> client;
    };
    auto state = std::make_shared<State>(State{std::move(options), nullptr});
    return [state](SftpCommand command, std::shared_ptr<SftpChannel> channel, Sender<SftpEvent> events, Waker waker) {
        // Called on the session's strand, like everything the client does.
        if (!state->client || state->client->channel() != channel)
            state->client = std::make_shared<Client>(channel, state->options.client);
        asio::co_spawn(
            channel->executor(),
            [state, client = state->client, command = std::move(command),
             ev = Events(std::move(events), std::move(waker))]() mutable -> asio::awaitable<void> {
                co_await run_command(client, std::move(command), ev, state->options);
            },
            asio::detached);
    };
}

}  // namespace varnolt::sftp
