// The upload window against a simulated link and server: it stays small
// where round trips are short (a fast link, where a long queue at the server
// only slows it down) and grows to cover the bandwidth-delay product where
// they are long.
#include "sftp/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace varnolt::sftp {
namespace {

using Clock = SendWindow::Clock;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;

constexpr std::size_t kKiB = 1024, kMiB = 1024 * 1024;
constexpr std::size_t kRequest = 64 * kKiB;

struct Link {
    double round_trip;  // seconds
    double rate;        // bytes per second the server takes
};

// Opens a file, then sends 64 KiB requests whenever the window allows,
// `replies` times; the server handles them one after another at the link's
// rate. Returns the window at the end.
std::size_t run(SendWindow& w, const Link& link, int replies) {
    const Clock::time_point t0{};
    auto at = [&](double s) { return t0 + duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    struct Sent {
        double sent, answered;
    };
    // The file's OPEN, alone on the link.
    w.alone(at(link.round_trip) - t0);
    std::deque<Sent> inflight;
    double now = 0, server_free = 0;
    for (int i = 0; i < replies; ++i) {
        while (inflight.size() * kRequest < w.bytes() || inflight.empty()) {
            const double arrives = now + link.round_trip / 2;
            server_free = std::max(server_free, arrives) + static_cast<double>(kRequest) / link.rate;
            inflight.push_back({now, server_free + link.round_trip / 2});
        }
        const Sent s = inflight.front();
        inflight.pop_front();
        now = std::max(now, s.answered);
        w.answered(kRequest, at(s.sent), at(now));
    }
    return w.bytes();
}

TEST(SendWindow, FollowsTheLink) {
    struct Case {
        const char* name;
        Link link;
        std::size_t at_least, at_most;
    };
    const Case cases[] = {
        // Loopback: the server's queue, not the link, would set the round trip.
        {"fast link, short round trips", {0.0002, 400e6}, 512 * kKiB, 512 * kKiB},
        // 100 MB/s over 50 ms needs 5 MB in flight: as much as allowed.
        {"long round trips", {0.050, 100e6}, 2 * kMiB, 2 * kMiB},
        // 20 MB/s over 40 ms: 800 kB fills it.
        {"a window between floor and cap", {0.040, 20e6}, 800 * 1000, 2 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SendWindow w(512 * kKiB, 2 * kMiB);
        EXPECT_EQ(w.bytes(), 512 * kKiB);
        const std::size_t end = run(w, c.link, 2000);
        EXPECT_GE(end, c.at_least);
        EXPECT_LE(end, c.at_most);
    }
}

TEST(SendWindow, StaysWithinItsBounds) {
    // A floor above the cap gives way to the cap.
    SendWindow small(512 * kKiB, 256 * kKiB);
    EXPECT_EQ(small.bytes(), 256 * kKiB);
    EXPECT_LE(run(small, {0.050, 100e6}, 500), 256 * kKiB);

    // Without a round trip of a request alone, nothing tells the link's
    // share: the window stays where it starts.
    SendWindow unknown(512 * kKiB, 2 * kMiB);
    const Clock::time_point t{std::chrono::seconds(5)};
    for (int i = 0; i < 100; ++i) unknown.answered(kRequest, t, t + std::chrono::milliseconds(50 * (i + 1)));
    EXPECT_EQ(unknown.bytes(), 512 * kKiB);

    // Replies with no time between them, or stamped before they were sent
    // (another clock), change nothing.
    SendWindow w(512 * kKiB, 2 * kMiB);
    w.alone(std::chrono::milliseconds(50));
    for (int i = 0; i < 100; ++i) w.answered(kRequest, t, t);
    for (int i = 0; i < 100; ++i) w.answered(kRequest, t, t - std::chrono::seconds(1));
    EXPECT_EQ(w.bytes(), 512 * kKiB);
}

}  // namespace
}  // namespace varnolt::sftp
