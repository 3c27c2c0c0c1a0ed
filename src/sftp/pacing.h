// How many bytes of WRITE requests an upload keeps in flight.
//
// OpenSSH's server gets slower with a long queue of requests it has not
// handled yet: over loopback an upload with 2 MiB in flight ran at less than
// half the speed of one with 512 KiB (its sshd then spent up to a second
// copying its own buffers into fresh memory). A slow link needs
// the opposite, a window that covers the bandwidth-delay product. So the
// window starts at `floor`, and after each window's worth of replies becomes
// what the link holds, the rate measured (averaged over the rounds) times the
// shortest round trip of a request that waited behind no other (one answered
// with nothing else of the transfer in flight: the file's OPEN), plus a
// quarter and 64 KiB, kept between `floor` and `cap`. While the window is
// what limits the rate, that grows it by a quarter and 64 KiB a round.
#pragma once

#include <chrono>
#include <cstddef>

namespace varnolt::sftp {

class SendWindow {
public:
    using Clock = std::chrono::steady_clock;
    SendWindow(std::size_t floor, std::size_t cap);
    std::size_t bytes() const { return window_; }
    // The round trip of a request that was alone in flight.
    void alone(Clock::duration round_trip);
    // A request of `length` bytes sent at `sent` was answered at `now`.
    void answered(std::size_t length, Clock::time_point sent, Clock::time_point now);

private:
    std::size_t floor_, cap_, window_;
    Clock::duration link_ = Clock::duration::max();  // none measured yet
    bool started_ = false;
    Clock::time_point round_start_{};
    std::size_t round_bytes_ = 0;
    double rate_ = 0;  // bytes per second
};

}  // namespace varnolt::sftp
