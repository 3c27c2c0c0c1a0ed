// The async runtime: one asio::io_context run by exactly two threads. Sessions
// and SFTP workers are spawned on it. Destroying it stops the context without
// waiting for the tasks; their pending work is dropped.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <optional>
#include <thread>
#include <vector>

namespace varnolt {

class Runtime {
public:
    static constexpr int kThreads = 2;
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return io_; }
    std::size_t thread_count() const { return threads_.size(); }

private:
    // Concurrency hint 1, although two threads run it: work a handler posts
    // stays on its thread instead of waking the other one. A session's
    // strand then runs on one thread at a time without the two trading it
    // (a wake-up and a context switch per hand-over: ten times as many
    // switches, and a tenth more CPU, in a bulk SFTP transfer). Either
    // thread still runs what the reactor completes on it and what other
    // threads post.
    asio::io_context io_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

}  // namespace varnolt
