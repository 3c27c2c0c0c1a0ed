// A second copy of the running test program, started with other arguments,
// that reports to the test through its standard output (a pipe) and can be
// ended at any instant: SIGKILL on Linux, TerminateProcess on Windows. Either
// way the child gets no chance to finish a write, close a file or clean up.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnolt::test {

// The exit code a killed child reports (128 + SIGKILL, as shells say it).
inline constexpr int kKilledExit = 137;

class ChildProcess {
public:
    // Starts this program with `args` (ASCII; the program's own path comes
    // first); std::nullopt with `error` set when it cannot be started.
    static std::optional<ChildProcess> start(const std::vector<std::string>& args, std::string& error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // The next byte the child wrote; std::nullopt once it has gone.
    std::optional<char> read_byte();
    // Ends the child at once (nothing when it has already ended).
    void kill();
    // Waits for the end; the exit code, kKilledExit when kill() ended it.
    int wait();

private:
    ChildProcess() = default;
    struct Impl;
    Impl* impl_ = nullptr;
};

// In the child: one byte to the parent, unbuffered.
void tell_parent(char c);

}  // namespace varnolt::test
