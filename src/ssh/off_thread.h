// A thread for the calls of one session that can block on something the
// runtime does not control: the user's SSH agent may hold a signature
// request for as long as its user takes to confirm it, and libssh's agent
// login waits on the agent's socket. The session's coroutine never waits
// in such a call; it waits on its Signal, which the thread notifies when a
// call returns.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/queue.h"

namespace varnolt::ssh {

class OffThread {
public:
    explicit OffThread(std::shared_ptr<Signal> signal);
    // Waits for the call in progress: whoever started it makes sure it
    // returns (cancels what it blocks on) first.
    ~OffThread();
    OffThread(const OffThread&) = delete;
    OffThread& operator=(const OffThread&) = delete;

    // Runs `call` on the thread (one call at a time); done() is true, and
    // the signal notified, once it has returned.
    void start(std::function<void()> call);
    bool done() const;

private:
    void loop();

    std::shared_ptr<Signal> signal_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> next_;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace varnolt::ssh
