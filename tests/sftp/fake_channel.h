// A channel to an in-process FakeSftpServer, on a single-threaded
// io_context: what the client writes is answered at once; replies are handed
// out at most `read_limit` bytes per read, so packets arrive split.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fake_sftp_server.h"
#include "ssh/hop.h"

namespace varnolt::test {

class FakeChannel final : public SftpChannel {
public:
    explicit FakeChannel(asio::io_context& io) : io_(io), signal_(Signal::create(io.get_executor())) {}

    ssh_channel channel() override { return nullptr; }
    asio::any_io_executor executor() override { return io_.get_executor(); }
    bool alive() const override { return !abandoned; }
    std::shared_ptr<Signal> signal() override { return signal_; }

    long read(char* buf, std::size_t size) override {
        if (abandoned) return -1;
        if (taken_ == to_client.size()) {
            to_client.clear();
            taken_ = 0;
            return server.ended() || closed ? -1 : 0;
        }
        const std::size_t n = std::min({size, read_limit, to_client.size() - taken_});
        std::memcpy(buf, to_client.data() + taken_, n);
        taken_ += n;
        return static_cast<long>(n);
    }
    long write(const char* data, std::size_t size) override {
        if (abandoned || closed || server.ended()) return -1;
        const std::size_t n = std::min(size, window);
        window -= n;
        if (n == 0) return 0;
        written += n;
        deliver(server.feed(std::string_view(data, n)));
        return static_cast<long>(n);
    }
    void abandon() override {
        abandoned = true;
        signal_->notify();
    }

    // Bytes "from the server" outside the fake server (hand-made packets).
    void deliver(const std::string& bytes) {
        to_client += bytes;
        if (!bytes.empty()) signal_->notify();
    }
    // The server closes the channel.
    void close() {
        closed = true;
        signal_->notify();
    }

    FakeSftpServer server;
    std::string to_client;
    std::size_t read_limit = SIZE_MAX;
    std::size_t window = SIZE_MAX;  // bytes write() takes before the window is full
    std::size_t written = 0;
    bool abandoned = false;
    bool closed = false;

private:
    std::size_t taken_ = 0;  // of to_client, already read
    asio::io_context& io_;
    std::shared_ptr<Signal> signal_;
};

// Runs `body` on `io` until it finishes (or `limit` passes); false on timeout.
inline bool run_until_done(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await body();
            done = true;
        },
        asio::detached);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < until) {
        io.restart();
        io.run_for(std::chrono::milliseconds(20));
    }
    return done;
}

}  // namespace varnolt::test
