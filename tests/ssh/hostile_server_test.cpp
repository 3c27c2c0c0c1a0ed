// Servers that do what a client never asked for, on libssh's server API.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <atomic>

#include "libssh_server.h"
#include "session_driver.h"

namespace varnolt::test {
namespace {

SessionParams params_for(std::uint16_t port, const std::filesystem::path& data) {
    SessionParams p;
    p.target.name = "hostile";
    p.target.host = "127.0.0.1";
    p.target.port = port;
    p.target.user = "someone";
    p.use_agent = false;
    p.scan_ssh_dir = false;
    p.known_hosts = data / "known_hosts";
    return p;
}

// Channels opened towards the client (X11, forwarded ports) are refused at
// once: kept unanswered, libssh would hold every one for the life of the
// session and the server would wait on each.
TEST(HostileServer, ChannelsOpenedTowardsTheClientAreRefusedAndTheSessionGoesOn) {
    constexpr int kOpens = 200;
    std::atomic<int> refused{0};
    LibsshServer server([&](ssh_session s) {
        long timeout_seconds = 10;  // an unanswered open gives up after this
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout_seconds);
        ssh_channel shell = accept_login_and_shell(s);
        if (!shell) return;
        for (int i = 0; i < kOpens; ++i) {
            ssh_channel c = ssh_channel_new(s);
            const int rc = i % 2 ? ssh_channel_open_x11(c, "127.0.0.1", 6000)
                                 : ssh_channel_open_reverse_forward(c, "127.0.0.1", 22, "127.0.0.1", 40000);
            const bool was_refused = rc == SSH_ERROR && ssh_get_error_code(s) == SSH_REQUEST_DENIED;
            ssh_channel_free(c);
            if (!was_refused) break;
            ++refused;
        }
        const std::string line = "refused " + std::to_string(refused.load()) + "\n";
        ssh_channel_write(shell, line.data(), static_cast<std::uint32_t>(line.size()));
        ssh_channel_send_eof(shell);
        ssh_channel_close(shell);
    });
    ASSERT_EQ(server.error(), "");
    TempDir data;
    TestRuntime runtime;
    SessionDriver d(runtime.io(), params_for(server.port(), data.path()));
    ASSERT_TRUE(d.wait_until([&] { return d.closed || d.output.find("refused") != std::string::npos; }))
        << d.error.value_or("");
    ASSERT_TRUE(d.wait_closed()) << d.output;
    EXPECT_NE(d.output.find("refused " + std::to_string(kOpens)), std::string::npos) << d.output;
    EXPECT_EQ(d.error, std::nullopt);
}

}  // namespace
}  // namespace varnolt::test
