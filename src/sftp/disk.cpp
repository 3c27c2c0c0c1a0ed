#include "sftp/disk.h"

#include <asio/post.hpp>

namespace varnolt::sftp {

asio::thread_pool& disk_pool() {
    static asio::thread_pool pool(2);
    return pool;
}

DiskLane::DiskLane(std::shared_ptr<Signal> done) : strand_(asio::make_strand(disk_pool())), done_(std::move(done)) {
    state_->notify = done_;
}

DiskLane::~DiskLane() {
    std::lock_guard lock(state_->mutex);
    state_->notify.reset();
}

void DiskLane::post(std::function<void()> job, std::size_t bytes) {
    state_->held.fetch_add(bytes, std::memory_order_acq_rel);
    // The job keeps the count alive: the lane may be gone when it runs.
    asio::post(strand_, [job = std::move(job), bytes, state = state_]() mutable {
        job();
        job = nullptr;  // what it held goes before it counts as done
        state->held.fetch_sub(bytes, std::memory_order_acq_rel);
        std::lock_guard lock(state->mutex);
        if (state->notify) state->notify->notify();
    });
}

asio::awaitable<void> DiskLane::until_held_at_most(std::size_t bytes) {
    for (;;) {
        const auto seen = done_->generation();
        if (held() <= bytes) co_return;
        co_await done_->wait(seen);
    }
}

}  // namespace varnolt::sftp
