// A server whose keyboard-interactive exchange never ends, with a huge
// prompt: the rounds stop at the limit, the prompt shown is capped, and the
// session ends with the authentication error. OpenSSH cannot be made to do
// this, so the server is libssh's own.
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <thread>

#include "session_driver.h"
#include "ssh/auth.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

// Serves one connection on its own thread. Every keyboard-interactive request gets another round
// with the same single prompt and is counted in requests_; any other message is answered with the
// default reply, which offers only keyboard-interactive.
class EndlessKbdintServer {
public:
    explicit EndlessKbdintServer(std::string prompt) : prompt_(std::move(prompt)) {
        const std::string key = (dir_.path() / "host_key").string();
        if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}) != 0) return;
        bind_ = ssh_bind_new();
        port_ = free_port();
        // libssh reads the bind port through a pointer to unsigned int, hence the wider copy.
        unsigned int port = port_;
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.c_str());
        if (ssh_bind_listen(bind_) != SSH_OK) {
            error_ = ssh_get_error(bind_);
            return;
        }
        // The thread starts only after listening succeeds, so serve's accept has a bound socket to
        // wait on.
        thread_ = std::thread([this] { serve(); });
    }
    ~EndlessKbdintServer() {
        // The join returns only when serve's message loop ends, which happens once the client's
        // session disconnects.
        if (thread_.joinable()) thread_.join();
        if (bind_) ssh_bind_free(bind_);
    }
    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }
    int requests() const { return requests_; }

private:
    void serve() {
        ssh_session s = ssh_new();
        if (ssh_bind_accept(bind_, s) == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK) {
            // ssh_message_get returns null when the client goes away or reading fails, which ends
            // the loop.
            while (ssh_message m = ssh_message_get(s)) {
                if (ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_INTERACTIVE) {
                    ++requests_;
                    const char* prompts[] = {prompt_.c_str()};
                    // A nonzero echo flag marks the answer as visible, which the test checks
                    // through fields[0].hidden being false.
                    char echo[] = {1};
                    // The instruction's surrounding spaces are trimmed by the client, which is why
                    // the test expects "and again" in the title.
                    ssh_message_auth_interactive_request(m, "Again", "  and again  ", 1, prompts, echo);
                } else {
                    // This covers the initial "none" request and any other method; the default
                    // reply is a failure listing keyboard-interactive as the only method that can
                    // continue.
                    ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_INTERACTIVE);
                    ssh_message_reply_default(m);
                }
                ssh_message_free(m);
            }
        }
        ssh_disconnect(s);
        ssh_free(s);
    }

    TempDir dir_;
    std::string prompt_;
    std::string error_;
    ssh_bind bind_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

TEST(AuthKbdint, EndlessRoundsStopAtTheLimit) {
    // Longer than the shown cap (a much longer prompt is the transport's case, see its tests).
    EndlessKbdintServer server(std::string(2'000, 'p'));
    ASSERT_EQ(server.error(), "");
    TempDir data;
    TestRuntime runtime;
    SessionParams p;
    p.target.name = "endless";
    p.target.host = "127.0.0.1";
    p.target.port = server.port();
    p.target.user = "someone";
    p.use_agent = false;
    p.scan_ssh_dir = false;
    p.known_hosts = data.path() / "known_hosts";
    SessionDriver d(runtime.io(), std::move(p));
    std::size_t seen = 0;
    // Each new prompt is answered until the session closes, or until 20 s pass with neither a new
    // prompt nor a close.
    while (d.wait_until([&] { return d.prompts.size() > seen || d.closed; }, 20s) && d.prompts.size() > seen) {
        const AuthPromptData& prompt = d.prompts[seen];
        EXPECT_EQ(prompt.title, "someone@127.0.0.1\nAgain\nand again");
        EXPECT_EQ(prompt.fields.size(), 1u);
        EXPECT_EQ(prompt.fields[0].label, std::string(ssh::kMaxPromptText, 'p'));
        EXPECT_FALSE(prompt.fields[0].hidden);
        // "more" is never accepted, because the server answers every response with another round.
        d.answer(std::vector<std::string>{"more"});
        ++seen;
    }
    // The counts and the last notice show, on failure, how far the exchange went on each side.
    ASSERT_TRUE(d.wait_closed(10s)) << "prompts " << seen << ", server requests " << server.requests() << ", notices "
                                    << (d.notices.empty() ? "" : d.notices.back());
    EXPECT_EQ(d.error, "аутентификация не удалась на someone@127.0.0.1");
    // Ten server requests were read; the tenth is left unanswered.
    EXPECT_EQ(seen, static_cast<std::size_t>(ssh::kKbdintResponses - 1));
    // The server counts every round it sent, while the client showed one prompt fewer, so the
    // limit is enforced by the client.
    EXPECT_EQ(server.requests(), ssh::kKbdintResponses);
}

}  // namespace
}  // namespace varnolt::test
