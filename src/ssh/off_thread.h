// A thread for the calls of one session that can block on something the
// runtime does not control: the user's SSH agent may hold a signature
// request for as long as its user takes to confirm it, and libssh's agent
// login waits on the agent's socket. The session's coroutine never waits
// in such a call; it waits on its Signal, which the thread notifies when a
// call returns.
//
// A call can outlive the coroutine that started it: when the program
// closes, the runtime destroys coroutine frames in an order nobody chooses
// while the agent may still be waiting for its user. So the thread keeps
// the call and its cancel function (and whatever they own) until the call
// returns, and a call must own or share everything it touches. An
// OffThread that goes away with a call still running cancels it and leaves
// it to return on its thread, which then ends; from that moment the thread
// touches nothing of its owner's, the Signal included.
#pragma once

#include <functional>
#include <memory>

#include "base/queue.h"

namespace varnolt::ssh {

class OffThread {
public:
    // What becomes of a call still running when its OffThread goes away,
    // once it has been cancelled.
    enum class Left {
        // It returns on its own; nothing waits for it (an agent may take as
        // long as its user likes, even after cancel()).
        behind,
        // It is waited for: it borrows something its owner frees next (the
        // hop's libssh session), and its cancel function ends its wait at
        // once (the wait is on a socket of our own).
        waited_for,
    };

    explicit OffThread(std::shared_ptr<Signal> signal);
    ~OffThread();
    OffThread(const OffThread&) = delete;
    OffThread& operator=(const OffThread&) = delete;

    // Runs `call` on the thread (one call at a time); done() is true, and
    // the signal notified, once it has returned. `cancel` must make the
    // call return soon; it is called at most once, from cancel() or when
    // the OffThread goes away with the call running.
    void start(std::function<void()> call, std::function<void()> cancel, Left left = Left::behind);
    bool done() const;
    // Cancels the running call (once); nothing when none runs.
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace varnolt::ssh
