// Misbehaving servers on 127.0.0.1 for the hostile-peer tests: each accepts
// connections on its own thread and does one thing wrong.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace varnolt::test {

class FakeServer {
public:
    enum class Mode {
        Garbage,      // sends bytes that are no SSH banner (no line end), then waits
        TextLines,    // sends text lines (allowed before a banner), then waits
        CloseAtOnce,  // accepts and closes
        Silent,       // accepts, reads, never answers
        CutProxy,     // forwards to `upstream`, cuts both ways after `cut_after` bytes from the server
    };
    explicit FakeServer(Mode mode, std::uint16_t upstream = 0, std::size_t cut_after = 0);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    std::uint16_t port() const { return port_; }

private:
    void serve();
    void handle(int client);

    Mode mode_;
    std::uint16_t upstream_;
    std::size_t cut_after_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A listening socket whose accept queue is full, so a new connection to it
// is never completed (SYNs are dropped): a server that does not answer.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[4] = {-1, -1, -1, -1};
    std::uint16_t port_ = 0;
};

}  // namespace varnolt::test
