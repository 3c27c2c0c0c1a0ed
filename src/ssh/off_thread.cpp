#include "ssh/off_thread.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace varnolt::ssh {

// Shared by the owner and the thread; the thread holds it until it ends.
struct OffThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> next;
    std::function<void()> cancel;  // of the call started last, until it returns
    Left left = Left::behind;
    bool running = false;
    bool cancelled = false;
    bool stop = false;
    // Dropped by the owner as it goes: the Signal lives on the runtime,
    // which may be gone by the time a call left behind returns.
    std::shared_ptr<Signal> signal;

    void loop() {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || next; });
            if (!next) return;  // stopping with nothing (more) to run
            auto call = std::exchange(next, nullptr);
            lock.unlock();
            call();
            call = nullptr;  // what the call owns goes now, outside the lock
            lock.lock();
            running = false;
            auto finished = std::exchange(cancel, nullptr);
            if (signal) signal->notify();
            wake.notify_all();
            lock.unlock();
            finished = nullptr;
            lock.lock();
        }
    }
};

OffThread::OffThread(std::shared_ptr<Signal> signal) : state_(std::make_shared<State>()) {
    state_->signal = std::move(signal);
    std::thread([state = state_] { state->loop(); }).detach();
}

OffThread::~OffThread() {
    std::function<void()> cancel;
    {
        std::unique_lock lock(state_->mutex);
        state_->stop = true;
        state_->signal = nullptr;
        if (state_->running && !state_->cancelled) {
            state_->cancelled = true;
            cancel = state_->cancel;
        }
    }
    state_->wake.notify_all();
    if (cancel) cancel();
    std::unique_lock lock(state_->mutex);
    if (state_->left == Left::waited_for) state_->wake.wait(lock, [this] { return !state_->running; });
    // The thread ends on its own: at once when idle, else when its call returns.
}

void OffThread::start(std::function<void()> call, std::function<void()> cancel, Left left) {
    {
        std::lock_guard lock(state_->mutex);
        state_->next = std::move(call);
        state_->cancel = std::move(cancel);
        state_->left = left;
        state_->running = true;
        state_->cancelled = false;
    }
    state_->wake.notify_all();
}

bool OffThread::done() const {
    std::lock_guard lock(state_->mutex);
    return !state_->running;
}

void OffThread::cancel() {
    std::function<void()> cancel;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->running || state_->cancelled) return;
        state_->cancelled = true;
        cancel = state_->cancel;
    }
    cancel();
}

}  // namespace varnolt::ssh
