// The queues between the GUI thread and the tasks.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/queue.h"

namespace varnolt {
namespace {

TEST(QueueTest, GuiEndNeverBlocksAndSeesOrderAndClosure) {
    auto [tx, rx] = make_queue<std::string>();
    EXPECT_EQ(rx.try_pop(), std::nullopt);
    EXPECT_FALSE(rx.closed());
    auto tx2 = tx;  // a second sender keeps the queue open
    EXPECT_TRUE(tx.push("a"));
    EXPECT_TRUE(tx2.push("b"));
    tx.reset();
    EXPECT_FALSE(rx.closed());
    tx2.reset();
    EXPECT_FALSE(rx.closed()) << "items still queued";
    EXPECT_EQ(rx.try_pop(), "a");
    EXPECT_EQ(rx.try_pop(), "b");
    EXPECT_TRUE(rx.closed());
}

TEST(QueueTest, PushAfterReceiverGoneIsDroppedAndQueuedItemsAreReleased) {
    auto [tx, rx] = make_queue<std::shared_ptr<int>>();
    auto item = std::make_shared<int>(7);
    tx.push(item);
    EXPECT_EQ(item.use_count(), 2);
    rx.reset();
    EXPECT_EQ(item.use_count(), 1);
    EXPECT_FALSE(tx.push(item));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(QueueTest, OneShotDeliversOnceAndADroppedSenderIsNoAnswer) {
    {
        auto [reply, answer] = make_oneshot<bool>();
        EXPECT_FALSE(answer.ready());
        EXPECT_TRUE(reply.send(true));
        EXPECT_TRUE(answer.ready());
        EXPECT_EQ(answer.try_get(), true);
    }
    {
        auto [reply, answer] = make_oneshot<bool>();
        { auto gone = std::move(reply); }
        EXPECT_TRUE(answer.ready());
        EXPECT_EQ(answer.try_get(), std::nullopt);
    }
}

// An answer sent while the receiver looks is an answer, never a dropped
// sender, however the two threads interleave.
TEST(QueueTest, OneShotAnswerRacingTheLookIsNeverTakenForADrop) {
    for (int round = 0; round < 3000; ++round) {
        auto [reply, answer] = make_oneshot<bool>();
        std::thread sender([reply = std::move(reply), round]() mutable {
            for (int spin = 0; spin < round % 64; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
            reply.send(true);
        });
        OneShotPoll<bool> seen;
        do seen = answer.poll();
        while (seen.pending());
        sender.join();
        ASSERT_FALSE(seen.dropped) << "round " << round;
        EXPECT_EQ(seen.answer, true);
    }
    auto [reply, answer] = make_oneshot<bool>();
    EXPECT_TRUE(answer.poll().pending());
    { auto gone = std::move(reply); }
    EXPECT_TRUE(answer.poll().dropped);
}

// The task end awaits items pushed from another thread and ends with
// std::nullopt once every sender is gone.
TEST(QueueTest, AwaitablePopWakesOnPushFromAnotherThreadAndReportsClosed) {
    asio::io_context io;
    auto [tx, rx] = make_queue<int>();
    auto [reply, answer] = make_oneshot<bool>();
    std::promise<std::vector<int>> got;
    auto strand = asio::make_strand(io);
    asio::co_spawn(
        strand,
        [&, rx = std::move(rx), answer = std::move(answer)]() mutable -> asio::awaitable<void> {
            std::vector<int> seen;
            while (auto v = co_await rx.pop()) seen.push_back(*v);
            auto a = co_await answer.get();
            seen.push_back(a ? 100 : -100);
            got.set_value(seen);
        },
        asio::detached);
    std::thread runner([&] { io.run(); });
    std::thread producer([tx = std::move(tx), reply = std::move(reply)]() mutable {
        for (int i = 0; i < 1000; ++i) tx.push(i);
        tx.reset();
        // reply dropped unsent
    });
    producer.join();
    auto fut = got.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto seen = fut.get();
    runner.join();
    ASSERT_EQ(seen.size(), 1001u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(seen.back(), -100);
}

// Waits bounded by a limit share one timer: a wait must still end by its own
// limit when an earlier wait set a far later bound, a notify must end a wait
// long before its limit, and a Signal may go while its bound is still set.
TEST(QueueTest, BoundedWaitsEndByTheirOwnLimitAndOnNotify) {
    using namespace std::chrono_literals;
    asio::io_context io;
    auto strand = asio::make_strand(io);
    auto signal = Signal::create(strand);
    const std::weak_ptr<Signal> watch = signal;
    bool long_woken = false, short_bound = false, notified = false;
    // A long wait first, then a short one: the short one's bound is the
    // earlier, so it must be set, and its firing also wakes the long one
    // (a wait may end early, never late).
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            const auto seen = signal->generation();
            while (signal->generation() == seen) co_await signal->wait_at_most(seen, 600s);
            long_woken = true;
        },
        asio::detached);
    asio::co_spawn(
        strand,
        [&]() -> asio::awaitable<void> {
            co_await signal->wait_at_most(signal->generation(), 20ms);
            short_bound = true;
            const auto seen = signal->generation();
            asio::post(strand, [&] { signal->notify(); });
            co_await signal->wait_at_most(seen, 600s);
            notified = true;
            // Gone with its 600 s bound still set: nothing may hold the
            // Signal or keep the context waiting for that bound.
            signal.reset();
        },
        asio::detached);
    io.run_for(60s);
    EXPECT_TRUE(short_bound);
    EXPECT_TRUE(long_woken);
    EXPECT_TRUE(notified);
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(io.stopped()) << "the context still had work: a bound outlived its Signal";
}

}  // namespace
}  // namespace varnolt
