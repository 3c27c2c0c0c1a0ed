// Port forwarding beside OpenSSH's own client on the same loopback sshd, in
// interleaved rounds:
//  - bulk: a loopback source sends 256 MiB (VARNOLT_FORWARD_MIB) to each
//    connection; a reader takes it through our local forward and through
//    `ssh -N -L`, timed from connect to the last byte;
//  - connections per second: sequential SOCKS5 CONNECTs, each with one byte
//    echoed and the connection closed, through our dynamic forward and
//    through `ssh -N -D`.
// Prints medians, min-max and the ratio per round; asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "session_driver.h"
#include "sshd_fixture.h"

using namespace varnolt;
using namespace varnolt::test;
using Clock = std::chrono::steady_clock;

namespace {

// Leaves the port zero so the kernel picks a free loopback port, then reads it back with
// getsockname into `port`; the listening descriptor is returned to the caller.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Returns a connected descriptor, or -1 with the socket already closed, so callers only test for a
// negative value.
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
    return fd;
}

// Serves each connection with `serve` on a thread of its own.
class Server {
public:
    // Runs an accept loop on its own thread and serves each connection on a detached thread, which
    // closes the descriptor once `serve` returns, so `serve` must not close it itself.
    explicit Server(std::function<void(int)> serve) : serve_(std::move(serve)) {
        fd_ = listen_loopback(port_);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // accept fails once the destructor shuts the listening socket down, and that ends
                // the loop.
                if (c < 0) return;
                std::thread([this, c] {
                    serve_(c);
                    ::close(c);
                }).detach();
            }
        });
    }
    // shutdown comes before join because it wakes the accept blocked on the loop thread; without
    // it join would wait for one more incoming connection.
    ~Server() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    std::function<void(int)> serve_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

struct Spread {
    double median = 0, min = 0, max = 0;
};

// Needs at least one value. An even count averages the two middle values: {1, 3, 5, 7} gives
// median 4, min 1, max 7.
Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// Pairs ours[i] with theirs[i] from the same round, so both vectors hold one value per round; the
// ratio shown is the median of per-round ratios, e.g. ours {100, 120} over ssh {50, 100} gives
// ratios {2, 1.2} and median 1.6, not 110 / 75.
void print(const char* what, const char* unit, const std::vector<double>& ours, const std::vector<double>& theirs) {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < ours.size(); ++i) ratio.push_back(ours[i] / theirs[i]);
    const Spread o = spread(ours), t = spread(theirs), r = spread(ratio);
    std::printf("%-28s ours %8.1f %s (%.1f-%.1f)   ssh %8.1f %s (%.1f-%.1f)   ratio %.2f (%.2f-%.2f)\n", what, o.median,
                unit, o.min, o.max, t.median, unit, t.min, t.max, r.median, r.min, r.max);
}

// Up to 200 tries 50 ms apart, about 10 s, for ssh to start listening; each probe connection is
// closed at once.
bool wait_port(std::uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = connect_to(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// `ssh -N` with one forward option, no config, no agent, our test key.
pid_t start_ssh(const Sshd& server, const std::string& option) {
    // The child unsets SSH_AUTH_SOCK, so no agent key is offered and only the test key is tried;
    // -F /dev/null keeps any user configuration out.
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string port = std::to_string(server.port());
        const std::string key = ClientKeys::get().ed25519.string();
        const std::string user = current_user() + "@127.0.0.1";
        ::unsetenv("SSH_AUTH_SOCK");
        execlp("ssh", "ssh", "-N", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
               "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-i", key.c_str(), "-p",
               port.c_str(), option.c_str(), user.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; _exit skips the parent's atexit handlers and the stdio
        // buffers copied by fork.
        _exit(127);
    }
    return pid;
}

// waitpid reaps the child after SIGTERM so no zombie stays behind.
void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

// Reads everything the source sends through `port`; MB/s.
double bulk_rate(std::uint16_t port, std::uint64_t expected) {
    // The clock starts before connect, so the time includes setting up the forwarded connection
    // through the server, not just moving the bytes.
    const auto start = Clock::now();
    const int fd = connect_to(port);
    if (fd < 0) return 0;
    std::vector<char> buf(256 * 1024);
    std::uint64_t got = 0;
    ssize_t n;
    while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) got += static_cast<std::uint64_t>(n);
    ::close(fd);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A short read is reported, but the rate is still computed from the bytes actually received.
    if (got != expected) std::fprintf(stderr, "bulk: got %llu of %llu bytes\n", (unsigned long long)got,
                                      (unsigned long long)expected);
    // Megabytes are 1e6 bytes here: 256 MiB (268,435,456 bytes) in 2 s gives 134.2 MB/s.
    return static_cast<double>(got) / 1e6 / seconds;
}

// Sequential SOCKS5 connections through `port`, one byte echoed each; per second.
double socks_rate(std::uint16_t port, std::uint16_t echo_port, int count) {
    // A connection that fails still counts toward the elapsed time but not toward `done`, so
    // failures lower the rate.
    const auto start = Clock::now();
    int done = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = connect_to(port);
        if (fd < 0) continue;
        // Disables Nagle so the one-byte request tail and the echo are not held back.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const char request[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, static_cast<char>(echo_port >> 8),
                                static_cast<char>(echo_port & 0xFF), 'x'};
        // 13 bytes: a 2-byte method choice, a 10-byte CONNECT reply with an IPv4 address, and the
        // echoed 'x'.
        char reply[13];
        std::size_t have = 0;
        if (::send(fd, request, sizeof request, 0) == static_cast<ssize_t>(sizeof request)) {
            ssize_t n;
            // Reads exactly the expected length rather than to EOF, because the echo server keeps
            // the connection open until this side closes it.
            while (have < sizeof reply && (n = ::recv(fd, reply + have, sizeof reply - have, 0)) > 0)
                have += static_cast<std::size_t>(n);
        }
        // reply[1] is the chosen method byte and reply[12] the echoed byte.
        done += have == sizeof reply && reply[1] == 0 && reply[12] == 'x';
        ::close(fd);
    }
    if (done != count) std::fprintf(stderr, "socks: %d of %d connections served\n", done, count);
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// SIGPIPE is ignored so a send to a peer that has gone returns an error rather than ending the
// program.
int main() {
    ::signal(SIGPIPE, SIG_IGN);
    const char* mib_text = std::getenv("VARNOLT_FORWARD_MIB");
    // The value is in MiB, shifted into bytes: unset gives 256 << 20 = 268,435,456; text that is
    // not a number gives 0 bytes.
    const std::uint64_t bytes = (mib_text ? std::strtoull(mib_text, nullptr, 10) : 256) << 20;
    const int rounds = 3, connections = 300;

    // Each connection gets exactly `bytes` bytes, after which the Server closes it and the reader
    // sees EOF; a wait_port probe through ssh's local forward also reaches here, and its send
    // fails and ends that connection.
    Server source([bytes](int fd) {
        std::vector<char> block(256 * 1024, 'v');
        for (std::uint64_t sent = 0; sent < bytes;) {
            const ssize_t n = ::send(fd, block.data(), std::min<std::uint64_t>(block.size(), bytes - sent), 0);
            if (n <= 0) return;
            sent += static_cast<std::uint64_t>(n);
        }
    });
    // Sends back whatever arrives until the peer closes.
    Server echo([](int fd) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) ::send(fd, buf, static_cast<std::size_t>(n), 0);
    });
    Sshd server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "sshd: %s\n", server.error().c_str());
        return 1;
    }
    TempDir data;
    TestRuntime runtime;
    const std::uint16_t our_local = free_port(), our_socks = free_port();
    Connection c;
    c.name = "bench";
    c.host = "127.0.0.1";
    c.port = server.port();
    c.user = current_user();
    c.key_path = ClientKeys::get().ed25519.string();
    c.forwards = {"L " + std::to_string(our_local) + ":127.0.0.1:" + std::to_string(source.port()),
                  "D " + std::to_string(our_socks)};
    SessionParams p;
    p.target = c;
    p.use_agent = false;
    p.scan_ssh_dir = false;
    p.known_hosts = data.path() / "known_hosts";
    SessionDriver session(runtime.io(), std::move(p));
    // Waits until two matching notices have arrived, one for each of the two forwards in
    // c.forwards, or the session has closed; either outcome ends the wait.
    if (!session.wait_until([&] {
            int started = 0;
            for (const auto& n : session.notices) started += n.starts_with("Пересылка запущена");
            return started == 2 || session.closed;
        }) ||
        session.closed) {
        std::fprintf(stderr, "session: %s\n", session.error.value_or("forwards did not start").c_str());
        return 1;
    }
    // The ports for ssh are picked only after our forwards are listening.
    const std::uint16_t ssh_local = free_port(), ssh_socks = free_port();
    const pid_t ssh_l =
        start_ssh(server, "-L" + std::to_string(ssh_local) + ":127.0.0.1:" + std::to_string(source.port()));
    const pid_t ssh_d = start_ssh(server, "-D" + std::to_string(ssh_socks));
    if (!wait_port(ssh_local) || !wait_port(ssh_socks)) {
        std::fprintf(stderr, "ssh did not start its forwards\n");
        return 1;
    }

    std::vector<double> ours_bulk, ssh_bulk, ours_conn, ssh_conn;
    // Rounds interleave ours and ssh for each measurement, so changes in machine load over the run
    // hit both sides alike.
    for (int r = 0; r < rounds; ++r) {
        ours_bulk.push_back(bulk_rate(our_local, bytes));
        ssh_bulk.push_back(bulk_rate(ssh_local, bytes));
        ours_conn.push_back(socks_rate(our_socks, echo.port(), connections));
        ssh_conn.push_back(socks_rate(ssh_socks, echo.port(), connections));
        session.drain();
    }
    char what[64];
    // Shifting back by 20 prints the size in MiB.
    std::snprintf(what, sizeof what, "local forward, %llu MiB", (unsigned long long)(bytes >> 20));
    print(what, "MB/s", ours_bulk, ssh_bulk);
    std::snprintf(what, sizeof what, "SOCKS5 connections, %d", connections);
    print(what, "conn/s", ours_conn, ssh_conn);
    // Stops the ssh clients first, then closes our tab and waits until the session has closed.
    stop(ssh_l);
    stop(ssh_d);
    session.close_tab();
    session.wait_closed();
    return 0;
}
