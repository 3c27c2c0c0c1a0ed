#include "sftp/pacing.h"

#include <algorithm>

namespace varnolt::sftp {

namespace {
// What the window grows by at least while it is what limits the rate.
constexpr double kStep = 64 * 1024;
}  // namespace

SendWindow::SendWindow(std::size_t floor, std::size_t cap)
    : floor_(std::min(floor, cap)), cap_(cap), window_(floor_) {}

void SendWindow::alone(Clock::duration round_trip) {
    if (round_trip.count() > 0) link_ = std::min(link_, round_trip);
}

void SendWindow::answered(std::size_t length, Clock::time_point sent, Clock::time_point now) {
    if (now < sent) return;  // not this clock's times
    if (!started_) {
        started_ = true;
        round_start_ = sent;
    }
    round_bytes_ += length;
    if (round_bytes_ < window_) return;
    const double seconds = std::chrono::duration<double>(now - round_start_).count();
    if (seconds > 0 && link_ != Clock::duration::max()) {
        // Averaged with the rounds before: replies often come in bursts.
        const double measured = static_cast<double>(round_bytes_) / seconds;
        rate_ = rate_ > 0 ? (rate_ + measured) / 2 : measured;
        const double target = 1.25 * rate_ * std::chrono::duration<double>(link_).count() + kStep;
        window_ = target >= static_cast<double>(cap_) ? cap_
                                                       : std::clamp(static_cast<std::size_t>(target), floor_, cap_);
    }
    round_start_ = now;
    round_bytes_ = 0;
}

}  // namespace varnolt::sftp
