#include "ssh/off_thread.h"

namespace varnolt::ssh {

OffThread::OffThread(std::shared_ptr<Signal> signal) : signal_(std::move(signal)), thread_([this] { loop(); }) {}

OffThread::~OffThread() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void OffThread::start(std::function<void()> call) {
    {
        std::lock_guard lock(mutex_);
        next_ = std::move(call);
        running_ = true;
    }
    wake_.notify_all();
}

bool OffThread::done() const {
    std::lock_guard lock(mutex_);
    return !running_;
}

void OffThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || next_; });
        if (!next_) return;  // stopping with nothing to run
        auto call = std::move(next_);
        next_ = nullptr;
        lock.unlock();
        call();
        lock.lock();
        running_ = false;
        if (stop_) return;
        signal_->notify();
    }
}

}  // namespace varnolt::ssh
