// Sessions against real OpenSSH servers, driven through their queues.
#include <gtest/gtest.h>

#include <csignal>

#include "session_driver.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

[[maybe_unused]] const bool kIgnoreSigpipe = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

Connection connection_to(const Sshd& server, std::string name = "target") {
    Connection c;
    c.name = std::move(name);
    c.host = "127.0.0.1";
    c.port = server.port();
    c.user = current_user();
    c.key_path = ClientKeys::get().ed25519.string();
    return c;
}

class SessionTest : public ::testing::Test {
protected:
    SessionParams params_for(Connection target) {
        SessionParams p;
        p.target = std::move(target);
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        return p;
    }
    std::string where(const Sshd& s) { return "127.0.0.1:" + std::to_string(s.port()) + "..."; }

    TempDir data_;
    TestRuntime runtime_;
};

TEST_F(SessionTest, DirectShellRelaysInputOutputResizeAndEndsCleanly) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    auto params = params_for(connection_to(server));
    params.columns = 100;
    params.rows = 30;
    SessionDriver d(runtime_.io(), std::move(params));
    // Queued before the shell exists: runs once the relay starts.
    d.send("stty size; echo T$TERM; echo E$((6*7))R 1>&2\n");
    ASSERT_TRUE(d.wait_output("E42R")) << d.output << (d.error ? *d.error : "");
    EXPECT_NE(d.output.find("30 100"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Txterm-256color"), std::string::npos) << d.output;
    d.resize(120, 40);
    d.send("stty size | tr ' ' x\n");
    ASSERT_TRUE(d.wait_output("40x120")) << d.output;
    d.send("exit\n");
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, std::nullopt);
    ASSERT_GE(d.notices.size(), 1u);
    EXPECT_EQ(d.notices[0], "Подключение к " + where(server));
    for (const auto& n : d.notices) EXPECT_EQ(n.find("Через узел"), std::string::npos) << n;
    d.wait_until([] { return false; }, 300ms);
    EXPECT_EQ(d.events_after_closed, 0);
}

}  // namespace
}  // namespace varnolt::test
