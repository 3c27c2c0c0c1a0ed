// Port forwards and agent forwarding against real OpenSSH servers, directly
// and through a jump host.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "session_driver.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

// Runs at static initialisation. send_all uses plain send, so a write to a socket the peer has
// closed fails with an error instead of killing the test process with SIGPIPE.
[[maybe_unused]] const bool kIgnoreSigpipe = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Every connection uses the current user and the shared ed25519 client key. Only the port and the
// name differ between servers.
Connection connection_to(const Sshd& server, std::string name = "target") {
    Connection c;
    c.name = std::move(name);
    c.host = "127.0.0.1";
    c.port = server.port();
    c.user = current_user();
    c.key_path = ClientKeys::get().ed25519.string();
    return c;
}

// Returns -1 when nothing listens on the port, and tests use that to check that a listener is
// gone. The 20 s receive timeout makes receive return rather than hang when an echo stops
// arriving.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Loops over partial sends. It returns false when send fails or returns 0, and the remaining bytes
// are then not sent.
bool send_all(int fd, const std::string& data) {
    for (std::size_t off = 0; off < data.size();) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, 0);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// Stops early on EOF, error or the receive timeout, so the result can be shorter than count.
// Callers judge success by comparing its size or contents.
std::string receive(int fd, std::size_t count) {
    std::string out;
    char buf[65536];
    while (out.size() < count) {
        const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A loopback TCP server that echoes every connection back, each in a thread
// of its own (test code: a handful of connections).
class EchoServer {
public:
    // The address is left at port 0, so the kernel picks the port; getsockname reads it back. Each
    // accepted connection is echoed by its own detached thread until the peer closes or a send
    // fails.
    EchoServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) return;
                ++accepted_;
                std::thread([c] {
                    char buf[65536];
                    ssize_t n;
                    while ((n = ::recv(c, buf, sizeof buf, 0)) > 0)
                        if (!send_all(c, std::string(buf, static_cast<std::size_t>(n)))) break;
                    ::close(c);
                }).detach();
            }
        });
    }
    // Shutting down the listening socket makes the blocked accept return an error, so the accept
    // thread leaves its loop and join can return. Detached echo threads are not waited for.
    ~EchoServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A payload larger than every window and buffer on the way, so both
// directions stall and resume.
std::string payload() {
    std::string p(3 * 1024 * 1024, '\0');
    // The pattern does not repeat within a short span, so lost, duplicated or reordered chunks
    // show up as a mismatch. For example, i = 1 gives 7919 >> 3 = 989, stored as 989 mod 256 =
    // 221.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>((i * 7919) >> 3);
    return p;
}

// Sends the payload through `fd` while reading the echo, as one client would.
void expect_echo(int fd) {
    ASSERT_GE(fd, 0);
    const std::string data = payload();
    std::string back;
    // The echo is read concurrently. A 3 MiB send with nobody reading would fill every buffer on
    // the path and block both sides for good.
    std::thread reader([&] { back = receive(fd, data.size()); });
    EXPECT_TRUE(send_all(fd, data));
    reader.join();
    EXPECT_TRUE(back == data) << "echoed " << back.size() << " of " << data.size() << " bytes";
    ::close(fd);
}

// Returns an empty string on success and a short reason otherwise. The greeting offers one method,
// "no authentication" (0). The request uses address type 3, a length-prefixed host name, so the
// server side resolves it. The port goes big-endian: 40000 is sent as 0x9C 0x40.
std::string socks5_connect(int fd, const std::string& host, std::uint16_t port) {
    std::string request = {5, 1, 0};
    if (!send_all(fd, request)) return "greeting not sent";
    if (receive(fd, 2) != std::string{5, 0}) return "method refused";
    request = {5, 1, 0, 3, static_cast<char>(host.size())};
    request += host;
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xFF);
    if (!send_all(fd, request)) return "request not sent";
    const std::string reply = receive(fd, 10);
    // A 10-byte reply is the size for an IPv4 bound address (4 header bytes, 4 address bytes, 2
    // port bytes). Byte 1 equal to 0 means success.
    return reply.size() == 10 && reply[1] == 0 ? "" : "refused";
}

std::string socks4a_connect(int fd, const std::string& host, std::uint16_t port) {
    std::string request = {4, 1, static_cast<char>(port >> 8), static_cast<char>(port & 0xFF), 0, 0, 0, 1};
    request += "me";
    request += '\0';
    request += host;
    request += '\0';
    if (!send_all(fd, request)) return "request not sent";
    const std::string reply = receive(fd, 8);
    // A SOCKS4 reply is 8 bytes, and 0x5A in byte 1 means the request was granted.
    return reply.size() == 8 && reply[1] == 0x5A ? "" : "refused";
}

class ForwardTest : public ::testing::Test {
protected:
    // The agent is off, the ~/.ssh scan is off, and known_hosts lives in this test's temporary
    // directory. As a result, only the key in the Connection is used, and no host-key file is
    // shared with other tests.
    SessionParams params_for(Connection target) {
        SessionParams p;
        p.target = std::move(target);
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        return p;
    }
    static bool has_notice(const SessionDriver& d, const std::string& text) {
        for (const auto& n : d.notices)
            if (n.find(text) != std::string::npos) return true;
        return false;
    }
    // Waits until `count` forwards have started (or the session ended).
    static bool wait_started(SessionDriver& d, std::size_t count) {
        return d.wait_until([&] {
            std::size_t started = 0;
            for (const auto& n : d.notices) started += n.starts_with("Пересылка запущена") ? 1 : 0;
            return started >= count || d.closed;
        }) && !d.closed;
    }

    TempDir data_;
    TestRuntime runtime_;
};

// Local, dynamic (SOCKS5 and SOCKS4a, names resolved by the server) and
// remote forwards, directly and through a jump host.
TEST_F(ForwardTest, EveryKindCarriesDataDirectlyAndThroughAJumpHost) {
    EchoServer echo;
    // Each pass builds fresh sshd instances and a fresh session. Only the echo server is shared
    // between passes.
    for (bool through_jump : {false, true}) {
        SCOPED_TRACE(through_jump ? "through a jump host" : "directly");
        Sshd jump, server;
        ASSERT_EQ(jump.error() + server.error(), "");
        const std::uint16_t local = free_port(), socks = free_port(), remote = free_port();
        Connection target = connection_to(server);
        // Forward rows take the forms "L listen:host:port", "D listen" (SOCKS) and "R
        // server-port:host:port". Both L and R lead to the same echo server.
        target.forwards = {"L " + std::to_string(local) + ":127.0.0.1:" + std::to_string(echo.port()),
                           "D " + std::to_string(socks),
                           "R " + std::to_string(remote) + ":127.0.0.1:" + std::to_string(echo.port())};
        auto params = params_for(target);
        if (through_jump) params.chain.push_back(Hop{connection_to(jump, "J"), Secret()});
        SessionDriver d(runtime_.io(), std::move(params));
        // All three forwards must report as started before any traffic is sent. Otherwise a
        // connect could race the listener setup.
        ASSERT_TRUE(wait_started(d, 3)) << d.error.value_or("") << "\n" << server.log();

        expect_echo(connect_to(local));
        {
            const int fd = connect_to(socks);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(socks5_connect(fd, "localhost", echo.port()), "");
            expect_echo(fd);
        }
        {
            const int fd = connect_to(socks);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(socks4a_connect(fd, "localhost", echo.port()), "");
            expect_echo(fd);
        }
        // The server side connects to its forwarded port; the echo comes back.
        d.send("exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(remote) +
               " && echo ping-$((6*7)) >&3 && read -r line <&3 && echo got:$line\n");
        EXPECT_TRUE(d.wait_output("got:ping-42")) << d.output;
        // A SOCKS request the server cannot serve is refused, the session goes on.
        {
            const int fd = connect_to(socks);
            ASSERT_GE(fd, 0);
            // A fresh free port has no listener, so the server's connect fails and the channel
            // open is refused.
            EXPECT_EQ(socks5_connect(fd, "127.0.0.1", free_port()), "refused");
            ::close(fd);
        }
        EXPECT_TRUE(d.wait_until([&] { return has_notice(d, "сервер не открыл канал"); })) << d.notices.size();
        d.send("echo still-$((2*21))\n");
        EXPECT_TRUE(d.wait_output("still-42"));
        d.close_tab();
        ASSERT_TRUE(d.wait_closed());
        // The listeners went with the session.
        EXPECT_LT(connect_to(local), 0);
    }
}

// Rows that cannot start are notices; the others and the shell work.
TEST_F(ForwardTest, AFailingForwardNeverEndsTheSession) {
    EchoServer echo;
    Sshd server;
    ASSERT_EQ(server.error(), "");
    // This socket keeps a loopback port bound and listening, so the L forward that asks for the
    // same port cannot bind it.
    const int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(busy, 1);
    socklen_t len = sizeof addr;
    ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t taken = ntohs(addr.sin_port);
    const std::uint16_t good = free_port();

    Connection target = connection_to(server);
    // There are three rows: one on the taken port, one of an unknown kind, and one valid row. Only
    // the third can start, so waiting for a single start below is enough.
    target.forwards = {"L " + std::to_string(taken) + ":127.0.0.1:1", "Q nonsense",
                       "L " + std::to_string(good) + ":127.0.0.1:" + std::to_string(echo.port())};
    SessionDriver d(runtime_.io(), params_for(target));
    ASSERT_TRUE(wait_started(d, 1)) << d.error.value_or("");
    EXPECT_TRUE(has_notice(d, "Пересылка «L " + std::to_string(taken) + ":127.0.0.1:1» не запущена: "));
    EXPECT_TRUE(has_notice(d, "Пересылка «Q nonsense» пропущена: "));
    expect_echo(connect_to(good));
    d.send("echo alive-$((6*7))\n");
    EXPECT_TRUE(d.wait_output("alive-42"));
    ::close(busy);
}

// A server with forwarding off refuses the remote forward and every channel;
// each is a notice.
TEST_F(ForwardTest, RefusalsAreNotices) {
    // With AllowTcpForwarding off, the server refuses the R forward request and any channel opened
    // for the L forward.
    Sshd server({.extra_config = {"AllowTcpForwarding no"}});
    ASSERT_EQ(server.error(), "");
    const std::uint16_t local = free_port();
    Connection target = connection_to(server);
    target.forwards = {"R " + std::to_string(free_port()) + ":127.0.0.1:1", "L " + std::to_string(local) + ":h:1"};
    SessionDriver d(runtime_.io(), params_for(target));
    // Only the L listener starts, since it binds locally; the R row fails.
    ASSERT_TRUE(wait_started(d, 1)) << d.error.value_or("");
    EXPECT_TRUE(has_notice(d, "не запущена: сервер отказал")) << (d.notices.empty() ? "" : d.notices.back());
    // The local listener accepts the connection even though the server will refuse the channel
    // behind it.
    const int fd = connect_to(local);
    ASSERT_GE(fd, 0);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);  // closed once the server refuses the channel
    ::close(fd);
    EXPECT_TRUE(d.wait_until([&] { return has_notice(d, "сервер не открыл канал до h:1"); }));
    EXPECT_FALSE(d.closed);
}

// With the box on, `ssh-add -l` on the server lists the agent's keys; with
// it off, the server has no agent.
TEST_F(ForwardTest, AgentForwardingServesTheServersRequests) {
    TempDir agent_dir;
    const std::filesystem::path socket = agent_dir.path() / "agent.sock";
    // The child sends stdout to /dev/null and runs ssh-agent in the foreground (-D) on a socket in
    // the temporary directory. The parent kills it at the end of the test. Exit code 127 marks a
    // failed exec.
    const pid_t agent = fork();
    if (agent == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Polls for the socket for at most 500 × 20 ms = 10 s. After that the test goes on, and the
    // ssh-add assertion reports the failure.
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) usleep(20'000);
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    std::string out;
    ASSERT_EQ(run({"ssh-add", "-q", ClientKeys::get().ed25519.string()}, &out), 0) << out;

    Sshd server;
    ASSERT_EQ(server.error(), "");
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "forwarding on" : "forwarding off");
        Connection target = connection_to(server);
        target.forward_agent = on;
        auto params = params_for(target);
        params.use_agent = true;  // the agent is forwarded only while the program may use it
        SessionDriver d(runtime_.io(), std::move(params));
        // The marker -42 appears only after the shell has run the line, so waiting for it means
        // ssh-add has finished.
        d.send("ssh-add -l; echo rc=$?-$((40+2))\n");
        ASSERT_TRUE(d.wait_output("-42")) << d.output << d.error.value_or("");
        if (on) {
            EXPECT_NE(d.output.find("varnolt-test (ED25519)"), std::string::npos) << d.output;
        } else {
            EXPECT_EQ(d.output.find("varnolt-test (ED25519)"), std::string::npos) << d.output;
            // ssh-add exits with 2 when it cannot reach an agent, so this checks that no agent
            // socket was forwarded.
            EXPECT_NE(d.output.find("rc=2-42"), std::string::npos) << d.output;
        }
        d.close_tab();
        ASSERT_TRUE(d.wait_closed());
    }
    ::unsetenv("SSH_AUTH_SOCK");
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);
}

}  // namespace
}  // namespace varnolt::test
