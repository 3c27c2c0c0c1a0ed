// When the window draws a frame. Input draws at once, followed by one more
// frame that lets hover and layout settle. Redraw requests from tasks are
// paced: while output floods, the frames they cause come at most once per
// display refresh, each feeding everything that arrived since the last, so
// the GUI thread does not take the CPU the sessions need. A request after a
// quiet spell draws at once, so keystroke echo is not delayed. Where a frame
// costs much (a software renderer, a loaded machine), paced frames keep to a
// third of the GUI thread's time, leaving the rest to the sessions, but
// never wait more than a quarter of a second.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace varnolt::shell {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(Clock::duration interval) : interval_(interval) {}

    // Keys, mouse, resize, expose: draw now and once more.
    void input() { input_due_ = 2; }
    // A task queued something for the GUI: draw soon and once more.
    void redraw() { paced_due_ = 2; }

    struct Next {
        bool draw_now = false;
        // When not drawing now: when a paced frame falls due (none: only
        // input or a redraw request can make one due).
        std::optional<Clock::time_point> due_at;
    };
    Next next(Clock::time_point now) const {
        if (input_due_ > 0) return {true, std::nullopt};
        if (paced_due_ == 0) return {false, std::nullopt};
        if (!last_paced_) return {true, std::nullopt};
        // One slow frame (an atlas rebuild) must not hold output back long.
        const Clock::duration gap = std::max(interval_, std::min(kCostShare * last_cost_, kLongestGap));
        const Clock::time_point due = *last_paced_ + gap;
        if (now >= due) return {true, std::nullopt};
        return {false, due};
    }

    // A frame was drawn, started at `start` and done (presented) `cost`
    // later; it drained whatever was queued.
    void drawn(Clock::time_point start, Clock::duration cost = {}) {
        if (input_due_ > 0) {
            --input_due_;
        } else {
            last_paced_ = start;
            last_cost_ = cost;
        }
        if (paced_due_ > 0) --paced_due_;
    }

    // One display refresh from the monitor's rate in Hz; 60 Hz where the
    // display reports none or an implausible one.
    static Clock::duration refresh_interval(int hz) {
        if (hz < 30 || hz > 500) hz = 60;
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / hz));
    }

private:
    static constexpr int kCostShare = 3;
    static constexpr Clock::duration kLongestGap = std::chrono::milliseconds(250);

    Clock::duration interval_;
    Clock::duration last_cost_{};
    int input_due_ = 2;  // the first frames after the window opens
    int paced_due_ = 0;
    std::optional<Clock::time_point> last_paced_;
};

}  // namespace varnolt::shell
