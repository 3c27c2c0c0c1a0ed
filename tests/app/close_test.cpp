// The real program, closed while its SSH agent holds a request (as an agent
// that asks its user to confirm does): the process ends at once, with
// status 0 and no sanitizer report, whichever request the agent holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../shell/x11_driver.h"
#include "../ssh/holding_agent.h"
#include "../ssh/sshd_fixture.h"

namespace varnolt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HoldingAgent;

// A real ssh-agent holding one key, for the time of the test.
class RealAgent {
public:
    RealAgent(const fs::path& socket, const fs::path& key) {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) std::this_thread::sleep_for(20ms);
        ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
        added_ = test::run({"ssh-add", "-q", key.string()}) == 0;
    }
    ~RealAgent() {
        ::unsetenv("SSH_AUTH_SOCK");
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return added_; }

private:
    pid_t pid_ = -1;
    bool added_ = false;
};

TEST(CloseWhileTheAgentHolds, TheProcessEndsAtOnceWithoutACrash) {
    X11Driver x;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    struct Case {
        const char* what;
        unsigned char held;
    };
    const Case cases[] = {{"identity list", HoldingAgent::kIdentityRequest}, {"signature", HoldingAgent::kSignRequest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir data, keys;
        test::Sshd server;
        ASSERT_EQ(server.error(), "");
        RealAgent agent(keys.path() / "agent.sock", test::ClientKeys::get().ed25519);
        ASSERT_TRUE(agent.ready());
        HoldingAgent holding(keys.path() / "holding.sock", c.held);

        std::ofstream(data.path() / "settings.toml") << "use_agent = true\nrenderer = \"opengl\"\n";
        std::ofstream(data.path() / "connections.toml")
            << "name = \"Подключения\"\n\n[[connections]]\nname = \"srv\"\nhost = \"127.0.0.1\"\nport = "
            << server.port() << "\nuser = \"" << test::current_user()
            << "\"\npassword_enc = \"\"\nkey_path = \"\"\njump = \"\"\n";
        std::ofstream(data.path() / "known_hosts")
            << "[127.0.0.1]:" << server.port() << " " << server.host_key_pub("ed25519") << "\n";
        // Mesa's drivers keep allocations until exit; leak reports from them are not ours.
        Launched p = launch(VARNOLT_EXE, {"VARNOLT_DATA_DIR=" + data.path().string(), "VARNOLT_BENCH_OPEN=srv",
                                          "ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_GT(p.pid, 0);
        const auto window = x.find_window(p.pid, "varnolt", 60s);
        ASSERT_TRUE(window.has_value()) << read_all(p.stderr_fd);
        for (int i = 0; i < 6000 && holding.held() == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(holding.held(), 1) << "the agent was never asked";

        x.request_close(*window);
        const auto status = wait_exit(p.pid, 20s);
        const std::string err = read_all(p.stderr_fd);
        EXPECT_EQ(holding.held(), 1);  // nothing was released meanwhile
        holding.release();
        ASSERT_TRUE(status.has_value()) << "still running 20 s after the close request: " << err;
        EXPECT_EQ(*status, 0) << err;
        EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace varnolt::testing
