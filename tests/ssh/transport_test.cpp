// The TCP step of a connection: its limit covers the name lookup, and the
// limit's timer never outlives what it touches.
#include "ssh/transport.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <future>

#include "sshd_fixture.h"

namespace varnolt::transport {
namespace {

using namespace std::chrono_literals;

// Runs connect_tcp on a strand of a two-thread runtime and returns its error
// text, or "" when it connected.
class TcpRunner {
public:
    TcpRunner() {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~TcpRunner() {
        work_.reset();
        for (auto& t : threads_) t.join();
    }
    std::string connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                        const Lookup& lookup) {
        std::promise<std::string> result;
        auto strand = asio::make_strand(io_);
        asio::co_spawn(
            strand,
            [&]() -> asio::awaitable<void> {
                auto r = co_await connect_tcp(strand, host, port, limit, Clock::now() + 60s, lookup);
                result.set_value(r ? "" : r.error().chain());
            },
            asio::detached);
        auto f = result.get_future();
        if (f.wait_for(30s) != std::future_status::ready) return "no result";
        return f.get();
    }

private:
    asio::io_context io_{2};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
    std::vector<std::thread> threads_;
};

TEST(ConnectTcp, ALookupThatNeverAnswersEndsAtTheLimit) {
    TcpRunner runner;
    std::mutex mutex;
    std::vector<LookupDone> pending;
    const std::string error =
        runner.connect("hanging.example", 22, 300ms, [&](Executor, const std::string&, std::uint16_t, LookupDone done) {
            std::lock_guard lock(mutex);
            pending.push_back(std::move(done));  // never answered in time
        });
    EXPECT_EQ(error, kConnectTimeout);
    // A late answer finds nobody waiting and changes nothing.
    std::lock_guard lock(mutex);
    ASSERT_EQ(pending.size(), 1u);
    pending[0](Error("late"));
}

// The limit running out just as the connection is made, in every order the
// two can take: either result is fine, touching freed memory is not (the
// sanitizers watch this).
TEST(ConnectTcp, LimitAndConnectionRacing) {
    test::Sshd server;
    ASSERT_EQ(server.error(), "");
    TcpRunner runner;
    const Lookup instant = [&](Executor, const std::string&, std::uint16_t port, LookupDone done) {
        done(std::vector<asio::ip::tcp::endpoint>{{asio::ip::make_address("127.0.0.1"), port}});
    };
    for (int round = 0; round < 300; ++round) {
        const std::string error =
            runner.connect("127.0.0.1", server.port(), std::chrono::milliseconds(round % 4), instant);
        EXPECT_TRUE(error.empty() || error == kConnectTimeout) << error;
    }
}

}  // namespace
}  // namespace varnolt::transport
