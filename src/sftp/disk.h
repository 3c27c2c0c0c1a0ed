// Local disk work of transfers, off the session's strand.
//
// The session's strand also runs its terminal and every SFTP request; a
// write to a slow disk (a network share, a USB stick) or the walk of a huge
// local tree there would stall the tab's terminal. So that work runs on a
// small pool of threads of its own. A DiskLane keeps one file's (or one
// walk's) jobs in the order given; the coroutine that posts them waits on a
// Signal of its own strand, which each finished job notifies.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "base/queue.h"

namespace varnolt::sftp {

// The pool every lane runs on, made at first use. Its threads only ever
// wait for the disk, so two serve all tabs.
asio::thread_pool& disk_pool();

class DiskLane {
public:
    // `done` belongs to the strand of the coroutines that wait on the lane.
    explicit DiskLane(std::shared_ptr<Signal> done);
    // Jobs still queued run all the same, but no longer notify: the strand
    // may be gone with the runtime.
    ~DiskLane();
    DiskLane(const DiskLane&) = delete;
    DiskLane& operator=(const DiskLane&) = delete;

    // Queues `job` behind the ones before it and returns at once; `bytes`
    // is what it holds until it has run (see held()).
    void post(std::function<void()> job, std::size_t bytes = 0);

    // Runs `job` after the ones before it and gives its result. The job is
    // a named object that this takes over: GCC 12 destroys a lambda
    // temporary within a co_await expression twice.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> run(F& job) {
        using R = std::invoke_result_t<F&>;
        struct Slot {
            std::optional<R> result;
            std::atomic<bool> ready{false};
        };
        auto slot = std::make_shared<Slot>();
        post([slot, job = std::move(job)]() mutable {
            slot->result.emplace(job());
            slot->ready.store(true, std::memory_order_release);
        });
        for (;;) {
            const auto seen = done_->generation();
            if (slot->ready.load(std::memory_order_acquire)) break;
            co_await done_->wait(seen);
        }
        co_return std::move(*slot->result);
    }

    // Bytes of the jobs not yet run.
    std::size_t held() const { return state_->held.load(std::memory_order_acquire); }
    // Waits until at most `bytes` are held.
    asio::awaitable<void> until_held_at_most(std::size_t bytes);

private:
    struct State {
        std::atomic<std::size_t> held{0};
        std::mutex mutex;
        std::shared_ptr<Signal> notify;  // none once the lane is gone
    };
    asio::strand<asio::thread_pool::executor_type> strand_;
    std::shared_ptr<Signal> done_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace varnolt::sftp
