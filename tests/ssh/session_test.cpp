// Sessions against real OpenSSH servers, driven through their queues.
#include <gtest/gtest.h>

#include <csignal>

#include "fake_server.h"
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

bool starts_with(const std::optional<std::string>& text, const std::string& prefix) {
    return text && text->rfind(prefix, 0) == 0;
}

const std::string kHandshake = "не удалось установить SSH-соединение (или ключ хоста отклонён): ";

TEST_F(SessionTest, ConnectFailuresEndWithTheirTexts) {
    BlackHole hole;
    std::uint16_t closed_port = free_port();
    struct Case {
        const char* what;
        std::string host;
        std::uint16_t port;
        std::string error_prefix;
        bool exact;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", closed_port, "не удалось подключиться: ", false},
        {"unknown name", "no-such-host.invalid", 22, "не удалось подключиться: ", false},
        {"no answer", "127.0.0.1", hole.port(), "таймаут подключения", true},
    };
    for (const auto& c : cases) {
        Connection target;
        target.name = "t";
        target.host = c.host;
        target.port = c.port;
        target.user = "nobody";
        auto params = params_for(target);
        params.limits.tcp_connect = std::chrono::milliseconds(1500);
        SessionDriver d(runtime_.io(), std::move(params));
        ASSERT_TRUE(d.wait_closed()) << c.what;
        ASSERT_TRUE(d.error) << c.what;
        if (c.exact)
            EXPECT_EQ(*d.error, c.error_prefix) << c.what;
        else
            EXPECT_TRUE(starts_with(d.error, c.error_prefix)) << c.what << ": " << *d.error;
        EXPECT_GT(d.error->size(), c.error_prefix.size() - (c.exact ? c.error_prefix.size() : 0)) << c.what;
        EXPECT_EQ(d.notices, std::vector<std::string>{"Подключение к " + c.host + ":" + std::to_string(c.port) + "..."});
    }
}

TEST_F(SessionTest, HostileServersEndWithAClearErrorNeverAHang) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    struct Case {
        const char* what;
        FakeServer::Mode mode;
        std::size_t cut_after;
        std::string error_prefix;  // empty: any error or a normal end
    };
    const Case cases[] = {
        {"garbage banner", FakeServer::Mode::Garbage, 0, kHandshake},
        {"text lines, then silence", FakeServer::Mode::TextLines, 0, "таймаут установки соединения"},
        {"closed at once", FakeServer::Mode::CloseAtOnce, 0, kHandshake},
        {"silent", FakeServer::Mode::Silent, 0, "таймаут установки соединения"},
        {"cut in the banner", FakeServer::Mode::CutProxy, 5, kHandshake},
        {"cut after the banner", FakeServer::Mode::CutProxy, 40, kHandshake},
        {"cut in the key exchange", FakeServer::Mode::CutProxy, 1200, kHandshake},
        {"cut during authentication", FakeServer::Mode::CutProxy, 2000, ""},
        {"cut after authentication", FakeServer::Mode::CutProxy, 3000, ""},
        {"cut in the shell", FakeServer::Mode::CutProxy, 5000, ""},
        {"cut later in the shell", FakeServer::Mode::CutProxy, 50000, ""},
    };
    for (const auto& c : cases) {
        FakeServer fake(c.mode, server.port(), c.cut_after);
        Connection target = connection_to(server);
        target.port = fake.port();
        auto params = params_for(target);
        params.limits.establish = std::chrono::milliseconds(2000);
        SessionDriver d(runtime_.io(), std::move(params));
        d.send("seq 1 20000\n");  // once a shell runs, its output reaches every cut
        ASSERT_TRUE(d.wait_closed(30s)) << c.what;
        if (!c.error_prefix.empty()) {
            EXPECT_TRUE(starts_with(d.error, c.error_prefix)) << c.what << ": " << d.error.value_or("(none)");
            EXPECT_GT(d.error->size(), c.error_prefix.size() == kHandshake.size() ? kHandshake.size() : 0u) << c.what;
        } else if (d.error) {
            EXPECT_FALSE(d.error->empty()) << c.what;
        }
    }
}

TEST_F(SessionTest, UnansweredHostKeyQuestionEndsAtTheEstablishmentLimit) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    auto params = params_for(connection_to(server));
    params.limits.establish = std::chrono::milliseconds(1500);
    SessionDriver d(runtime_.io(), std::move(params), /*accept_host_keys=*/false);
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, "таймаут установки соединения");
    ASSERT_EQ(d.questions.size(), 1u);
    EXPECT_EQ(d.questions[0].host, "127.0.0.1");
    EXPECT_EQ(d.questions[0].port, server.port());
}

TEST_F(SessionTest, ClosingTheTabEndsTheSession) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    SessionDriver d(runtime_.io(), params_for(connection_to(server)));
    d.send("echo up$((1+1))\n");
    ASSERT_TRUE(d.wait_output("up2"));
    d.close_tab();
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_NE(server.log().find("Received disconnect"), std::string::npos) << server.log();
}

// A password prompt: keys and resizes sent while it is open never reach
// the server; closing the tab or cancelling ends the wait with its text.
TEST_F(SessionTest, PromptDiscardsInputAndEndsOnCancelOrClosedTab) {
    Sshd server({.authorized_keys = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKQ+1cRwkiM3XSyRXqFbOjH2mYcoFR0c3z4w+a7Zl5Bk none"}});
    ASSERT_EQ(server.error(), "");
    for (bool cancel : {true, false}) {
        SessionDriver d(runtime_.io(), params_for(connection_to(server)));
        ASSERT_TRUE(d.wait_until([&] { return !d.prompts.empty() || d.closed; })) << d.error.value_or("");
        ASSERT_FALSE(d.closed) << d.error.value_or("");
        d.send("typed while the prompt is open");
        d.resize(132, 50);
        if (cancel) {
            d.answer(std::nullopt);
        } else {
            d.close_tab();
        }
        ASSERT_TRUE(d.wait_closed());
        EXPECT_EQ(d.error, cancel ? "ввод отменён" : "вкладка закрыта");
    }
}

}  // namespace
}  // namespace varnolt::test
