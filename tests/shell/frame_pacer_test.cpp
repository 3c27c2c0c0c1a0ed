// Frame pacing without a window: a simulated loop on a made-up clock.
#include "shell/frame_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace varnolt::shell {
namespace {

using namespace std::chrono_literals;
using Clock = FramePacer::Clock;

constexpr auto kInterval = 16ms;

// Runs the loop's decisions from t0 to t0 + span: a redraw request every
// `request_every` (none when zero), the given input moments, each frame
// costing `cost`; returns the moments frames were drawn.
std::vector<Clock::duration> simulate(Clock::duration span, Clock::duration request_every,
                                      std::vector<Clock::duration> inputs = {}, Clock::duration cost = {}) {
    FramePacer pacer(kInterval);
    const Clock::time_point t0{};
    pacer.drawn(t0);  // the two frames of the opening window
    pacer.drawn(t0);
    std::vector<Clock::duration> drawn;
    for (Clock::duration t = 0ms; t <= span; t += 1ms) {
        if (request_every > 0ms && t > 0ms && t % request_every == 0ms) pacer.redraw();
        for (Clock::duration i : inputs)
            if (i == t) pacer.input();
        if (pacer.next(t0 + t).draw_now) {
            pacer.drawn(t0 + t, cost);
            drawn.push_back(t);
        }
    }
    return drawn;
}

TEST(FramePacer, AFloodOfRequestsDrawsOncePerRefresh) {
    // A request per millisecond (a packet each) for a second.
    const auto drawn = simulate(1000ms, 1ms);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), 1ms);  // the first one at once
    for (std::size_t i = 1; i < drawn.size(); ++i) EXPECT_GE(drawn[i] - drawn[i - 1], kInterval) << i;
    EXPECT_GE(drawn.size(), 1000u / 17u);  // and still every refresh, not starved
}

TEST(FramePacer, CostlyFramesDuringAFloodTakeAThirdOfTheTimeAndWaitAQuarterSecondAtMost) {
    const struct {
        Clock::duration cost, min_gap;
    } cases[] = {{2ms, kInterval}, {10ms, 30ms}, {40ms, 120ms}, {200ms, 250ms}};
    for (const auto& c : cases) {
        const auto drawn = simulate(2000ms, 1ms, {}, c.cost);
        ASSERT_GT(drawn.size(), 5u);
        for (std::size_t i = 1; i < drawn.size(); ++i)
            EXPECT_GE(drawn[i] - drawn[i - 1], c.min_gap) << c.cost.count() << " at " << i;
        EXPECT_LE(drawn[1] - drawn[0], c.min_gap + 1ms);
    }
}

TEST(FramePacer, EchoAfterQuietDrawsAtOnceAfterTheKeysFrame) {
    // A key at 100 ms draws two frames at once; its echo 2 ms later is drawn
    // at once too, and one settle frame follows a refresh later.
    FramePacer pacer(kInterval);
    const Clock::time_point t0{};
    pacer.drawn(t0);
    pacer.drawn(t0);
    const auto at = [&](auto d) { return t0 + std::chrono::milliseconds(d); };
    pacer.input();
    ASSERT_TRUE(pacer.next(at(100)).draw_now);
    pacer.drawn(at(100));
    ASSERT_TRUE(pacer.next(at(100)).draw_now);
    pacer.drawn(at(100));
    EXPECT_FALSE(pacer.next(at(101)).draw_now);
    EXPECT_FALSE(pacer.next(at(101)).due_at);  // idle: wait for events only

    pacer.redraw();
    EXPECT_TRUE(pacer.next(at(102)).draw_now);
    pacer.drawn(at(102));
    const FramePacer::Next settle = pacer.next(at(103));
    EXPECT_FALSE(settle.draw_now);
    ASSERT_TRUE(settle.due_at);
    EXPECT_EQ(*settle.due_at, at(102) + kInterval);
    pacer.drawn(*settle.due_at);
    EXPECT_FALSE(pacer.next(at(200)).draw_now);
    EXPECT_FALSE(pacer.next(at(200)).due_at);
}

TEST(FramePacer, InputDuringAFloodIsNotHeldBack) {
    const auto drawn = simulate(200ms, 1ms, {50ms, 123ms});
    for (Clock::duration key : {50ms, 123ms}) EXPECT_NE(std::find(drawn.begin(), drawn.end(), key), drawn.end());
}

TEST(FramePacer, RefreshIntervalFromTheMonitorRate) {
    const struct {
        int hz;
        double expected_ms;
    } cases[] = {{60, 16.667}, {144, 6.944}, {0, 16.667}, {-1, 16.667}, {5, 16.667}, {100000, 16.667}};
    for (const auto& c : cases) {
        const double ms = std::chrono::duration<double, std::milli>(FramePacer::refresh_interval(c.hz)).count();
        EXPECT_NEAR(ms, c.expected_ms, 0.01) << c.hz;
    }
}

}  // namespace
}  // namespace varnolt::shell
