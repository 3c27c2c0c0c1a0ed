// Drives a session through its queues, as the frame loop would, without a
// window: collects events, answers host-key questions, sends commands.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ssh/session.h"

namespace varnolt::test {

// An io_context run by two threads, like the program's runtime.
class TestRuntime {
public:
    TestRuntime();
    ~TestRuntime();
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_{1};  // the program's runtime's hint (src/app/runtime.h)
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::atomic<int> finished_{0};
};

using namespace std::chrono_literals;

class SessionDriver {
public:
    // accept_host_keys: answer every HostKeyQuestion with true (otherwise the
    // questions are kept unanswered in `questions`).
    SessionDriver(asio::io_context& io, SessionParams params, bool accept_host_keys = true);

    // Drains events until `done()` holds; false when `timeout` passes first.
    bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s);
    bool wait_output(const std::string& text, std::chrono::milliseconds timeout = 60s);
    bool wait_closed(std::chrono::milliseconds timeout = 60s);
    void drain();

    void send(std::string bytes);
    void resize(std::uint16_t columns, std::uint16_t rows);
    void answer(std::optional<std::vector<std::string>> answers);
    void close_tab() { ends.commands.reset(); }

    SessionEnds ends;
    std::string output;
    std::vector<std::string> notices;
    std::vector<AuthPromptData> prompts;
    std::vector<SessionEvent::HostKeyQuestion> questions;
    std::vector<SftpEvent> sftp_events;
    bool closed = false;
    std::optional<std::string> error;  // of Closed
    int events_after_closed = 0;

private:
    struct Wake {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken = false;
    };
    std::shared_ptr<Wake> wake_ = std::make_shared<Wake>();
    bool accept_host_keys_;
};

}  // namespace varnolt::test
