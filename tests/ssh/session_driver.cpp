/*
 * Runs a session as the frame loop would, but with no window. TestRuntime runs an io_context on
 * two threads, and SessionDriver starts a session on it, then polls the session's event queues
 * from the test thread. The session's waker sets a flag and signals a condition variable, so
 * wait_until sleeps until new events may be queued or a 200 ms slice ends, then drains again.
 * Commands go the other way through ends.commands, and resetting that queue is how a tab close is
 * sent.
 */
#include "session_driver.h"

#include <variant>

namespace varnolt::test {

// The work guard keeps run() from returning while no handlers are queued. Each thread bumps
// finished_ once its run() does return, and the destructor waits on that count.
TestRuntime::TestRuntime() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] {
        io_.run();
        ++finished_;
    });
}

TestRuntime::~TestRuntime() {
    // Dropping the guard lets each run() return once the work still queued is done.
    work_.reset();
    // Sessions end on their own once their queues close; let them finish
    // (so nothing leaks) before stopping what is left.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (finished_ < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    // If the 30 s passed with work left, stop() makes both threads return, so the joins below
    // cannot block forever.
    io_.stop();
    for (auto& t : threads_) t.join();
}

SessionDriver::SessionDriver(asio::io_context& io, SessionParams params, bool accept_host_keys)
    : accept_host_keys_(accept_host_keys) {
    // The waker captures the shared Wake by value, so the session can still call it after this
    // driver is gone. Setting woken under the mutex means a wake that lands between drain() and
    // the wait is not lost.
    params.waker = Waker([w = wake_] {
        std::lock_guard lock(w->mutex);
        w->woken = true;
        w->cv.notify_all();
    });
    ends = start_session(io, std::move(params));
}

void SessionDriver::drain() {
    // Pops only what is already queued, without blocking, and folds each event into the public
    // fields.
    while (auto event = ends.events.try_pop()) {
        // Counts events that arrive after Closed, so a test can check that none do.
        if (closed) ++events_after_closed;
        std::visit(
            [&](auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, SessionEvent::Output>) {
                    output += e.bytes;
                } else if constexpr (std::is_same_v<T, SessionEvent::Notice>) {
                    notices.push_back(e.text);
                } else if constexpr (std::is_same_v<T, SessionEvent::AuthPrompt>) {
                    prompts.push_back({e.title, e.fields});
                } else if constexpr (std::is_same_v<T, SessionEvent::HostKeyQuestion>) {
                    // A kept question still holds its reply sender, so a test can answer it later
                    // or drop it unanswered.
                    if (accept_host_keys_)
                        e.reply.send(true);
                    else
                        questions.push_back(std::move(e));
                } else if constexpr (std::is_same_v<T, SessionEvent::Closed>) {
                    closed = true;
                    error = e.error;
                }
            },
            event->value);
    }
    while (auto event = ends.sftp_events.try_pop()) sftp_events.push_back(std::move(*event));
}

bool SessionDriver::wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return false;
        std::unique_lock lock(wake_->mutex);
        // Each round waits at most 200 ms even without a wake, so done() is rechecked against
        // state that changes without events. woken is then cleared for the next round.
        wake_->cv.wait_until(lock, std::min(until, now + 200ms), [&] { return wake_->woken; });
        wake_->woken = false;
    }
}

bool SessionDriver::wait_output(const std::string& text, std::chrono::milliseconds timeout) {
    return wait_until([&] { return output.find(text) != std::string::npos; }, timeout);
}

bool SessionDriver::wait_closed(std::chrono::milliseconds timeout) {
    return wait_until([&] { return closed; }, timeout);
}

void SessionDriver::send(std::string bytes) { ends.commands.push({SessionCommand::Input{std::move(bytes)}}); }

void SessionDriver::resize(std::uint16_t columns, std::uint16_t rows) {
    ends.commands.push({SessionCommand::Resize{columns, rows}});
}

// nullopt pushes Answers with no answer list at all, which the prompt test expects to end the
// session as cancelled. An empty vector instead pushes an engaged but empty list.
void SessionDriver::answer(std::optional<std::vector<std::string>> answers) {
    SessionCommand::Answers a;
    if (answers) {
        a.answers.emplace();
        for (auto& text : *answers) a.answers->push_back(Secret(text));
    }
    ends.commands.push({std::move(a)});
}

}  // namespace varnolt::test
