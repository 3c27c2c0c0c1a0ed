// Sessions beside OpenSSH's own client (`ssh -tt`) on the same loopback sshd,
// both through a pty and both timed on the data stream they receive, in
// several rounds:
//  - connect: from the start (session started / ssh spawned) to the first
//    byte of shell output, and to the answer of a command typed at once
//    ("a working shell"). Both sides run a login shell with a pty, the same
//    key (ed25519), no agent and no config file, so both pay the same TCP
//    connect, key exchange, login, channel, pty and shell requests; ssh also
//    pays its own process start (a few ms), which favours us slightly.
//  - shell output: the shell prints a start marker, cats a file, prints an
//    end marker; the time between seeing the two markers on the stream, and
//    the bytes between them (the pty's \r\n included, same on both sides).
//  - keystroke echo round trip (ours only).
// Prints medians, min-max and the ratio per round; asserts nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_driver.h"
#include "sftp/worker.h"
#include "sshd_fixture.h"

using namespace varnolt;
using namespace varnolt::test;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Finds markers in a stream fed in chunks, across chunk borders, and notes
// when each was first seen and at which stream offset.
class MarkerWatch {
public:
    explicit MarkerWatch(std::vector<std::string> markers) : markers_(std::move(markers)), seen_(markers_.size()) {}

    void feed(std::string_view chunk) {
        const auto now = Clock::now();
        if (!first_byte_ && !chunk.empty()) first_byte_ = now;
        carry_.append(chunk);
        const std::size_t carry_start = total_ - (carry_.size() - chunk.size());
        for (std::size_t i = 0; i < markers_.size(); ++i) {
            if (seen_[i]) continue;
            if (auto at = carry_.find(markers_[i]); at != std::string::npos) seen_[i] = Seen{now, carry_start + at};
        }
        total_ += chunk.size();
        std::size_t keep = 0;
        for (const auto& m : markers_) keep = std::max(keep, m.size());
        if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
    }

    struct Seen {
        Clock::time_point when;
        std::size_t offset;
    };
    const std::optional<Seen>& seen(std::size_t i) const { return seen_[i]; }
    bool all_seen() const {
        return std::all_of(seen_.begin(), seen_.end(), [](const auto& s) { return s.has_value(); });
    }
    std::optional<Clock::time_point> first_byte() const { return first_byte_; }

private:
    std::vector<std::string> markers_;
    std::vector<std::optional<Seen>> seen_;
    std::string carry_;
    std::size_t total_ = 0;
    std::optional<Clock::time_point> first_byte_;
};

// OpenSSH's client with pipes on stdin and stdout; stderr discarded.
struct Child {
    pid_t pid = -1;
    int in = -1;
    int out = -1;

    explicit Child(const std::vector<std::string>& argv) {
        int to[2], from[2];
        if (pipe(to) != 0 || pipe(from) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(to[0], 0);
            dup2(from[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(to[1]);
            close(from[0]);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(to[0]);
        close(from[1]);
        in = to[1];
        out = from[0];
    }

    void write_all(std::string_view s) {
        while (!s.empty()) {
            const ssize_t n = ::write(in, s.data(), s.size());
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Reads into `watch` until `done` holds, the stream ends or `timeout` passes.
    bool read_until(MarkerWatch& watch, const std::function<bool()>& done, std::chrono::seconds timeout) {
        static char buf[64 * 1024];
        const auto until = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= until) return false;
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            const ssize_t n = ::read(out, buf, sizeof buf);
            if (n <= 0) return done();
            watch.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        return true;
    }

    void finish() {
        if (in >= 0) close(in);
        in = -1;
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (out >= 0) close(out);
        out = -1;
        pid = -1;
    }
    ~Child() { finish(); }
};

// Drains the session's events into `watch` until `done` holds.
bool drive_until(SessionDriver& d, MarkerWatch& watch, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout) {
    return d.wait_until(
               [&] {
                   if (!d.output.empty()) {
                       watch.feed(d.output);
                       d.output.clear();
                   }
                   return done() || d.closed;
               },
               timeout) &&
           done();
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {median, v.front(), v.back()};
}

void print_row(const char* what, const char* unit, const std::vector<double>& ours, const std::vector<double>& theirs) {
    const Spread o = spread(ours), t = spread(theirs);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
        if (theirs[i] > 0) ratios.push_back(ours[i] / theirs[i]);
    const Spread r = spread(ratios);
    std::printf("%-26s ours %8.1f %s (%.1f-%.1f)   ssh -tt %8.1f %s (%.1f-%.1f)   ratio %.2f (%.2f-%.2f)   per round:",
                what, o.median, unit, o.min, o.max, t.median, unit, t.min, t.max, r.median, r.min, r.max);
    for (double x : ratios) std::printf(" %.2f", x);
    std::printf("\n");
}

}  // namespace

// CPU time (ns) of this process's threads other than the main one: the
// runtime's two threads and their helpers, i.e. the session's side.
long long runtime_cpu_ns() {
    long long total = 0;
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        if (entry.path().filename() == self) continue;
        std::ifstream in(entry.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) total += ns;
    }
    return total;
}

double mono_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A TCP connection to 127.0.0.1:port that has read the peer's first line
// (an SSH server's banner) and then sits idle; -1 when none was made.
int idle_connection(std::uint16_t port) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            pollfd p{fd, POLLIN, 0};
            char line[256];
            if (poll(&p, 1, 10000) > 0 && ::read(fd, line, sizeof line) > 0) return fd;
        }
        close(fd);
        usleep(100 * 1000);
    }
    return -1;
}

// ssh_bench count [cats] [jump|tunnel|sftp]: our session only, a quiet spell
// of 5 s, then `cats` rounds of the 48 MiB cat in one session (direct,
// through one jump host, direct with an idle connection through a local
// forward beside it, or direct with an idle SFTP client on the session, as
// the window's panel keeps one), each printed with the CPU time the runtime's threads spent on it and its window on
// CLOCK_MONOTONIC, so a system-call trace taken with that clock
// (bench/session_syscalls.sh) can count what fell inside. CPU time is far
// less load-sensitive than wall time, yet still say under what load it was
// taken.
int count_mode(asio::io_context& io, int cats, const std::string& via, const std::string& user, Sshd& server,
               const std::string& key, const std::filesystem::path& file,
               const std::function<SessionParams()>& params) {
    const bool through_jump = via == "jump";
    std::optional<Sshd> target;
    SessionParams p = params();
    const std::uint16_t tunnel_port = via == "tunnel" ? free_port() : 0;
    if (tunnel_port)
        p.target.forwards.push_back("L " + std::to_string(tunnel_port) + ":127.0.0.1:" + std::to_string(server.port()));
    if (via == "sftp") p.sftp_worker = sftp::make_worker_start();
    if (through_jump) {
        target.emplace();
        if (!target->error().empty()) {
            std::fprintf(stderr, "%s\n", target->error().c_str());
            return 1;
        }
        std::error_code ec;
        std::filesystem::permissions(target->dir(), std::filesystem::perms::owner_all |
                                                        std::filesystem::perms::group_exec |
                                                        std::filesystem::perms::others_exec, ec);
        std::filesystem::permissions(target->dir() / "authorized_keys", std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add, ec);
        Hop jump;
        jump.connection.name = "jump";
        jump.connection.host = "127.0.0.1";
        jump.connection.port = server.port();
        jump.connection.user = user;
        jump.connection.key_path = key;
        p.chain.push_back(std::move(jump));
        p.target.port = target->port();
    }
    SessionDriver d(io, std::move(p));
    MarkerWatch ready({"R42Y"});
    d.send("stty -echo; echo R$((6*7))Y\n");
    if (!drive_until(d, ready, [&] { return ready.all_seen(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "no shell (%s)\n", d.error.value_or("").c_str());
        return 1;
    }
    if (via == "sftp") {
        // The client stays on the session once it has listed a folder.
        d.ends.sftp_commands.push({SftpCommand::List{"."}});
        if (!d.wait_until([&] { return !d.sftp_events.empty() || d.closed; }) ||
            !std::holds_alternative<SftpEvent::Listing>(d.sftp_events.front().value)) {
            std::fprintf(stderr, "no SFTP listing\n");
            return 1;
        }
    }
    int idle = -1;
    if (tunnel_port && (idle = idle_connection(tunnel_port)) < 0) {
        std::fprintf(stderr, "no connection through the forward\n");
        return 1;
    }
    // A quiet spell first: what the session costs while nothing arrives
    // (the re-poll's wake-ups and the turns they give every flow).
    {
        MarkerWatch none({"Q42Q"});
        const double t0 = mono_seconds();
        drive_until(d, none, [] { return false; }, std::chrono::seconds(5));
        std::printf("idle: 5 s, window %.6f %.6f\n", t0, mono_seconds());
        std::fflush(stdout);
    }
    const std::string cat_script = "echo B$((6*7))G; cat " + file.string() + "; echo E$((6*7))D";
    for (int i = 0; i < cats; ++i) {
        MarkerWatch watch({"B42G", "E42D"});
        const long long cpu0 = runtime_cpu_ns();
        const double t0 = mono_seconds();
        d.send(cat_script + "\n");
        if (!drive_until(d, watch, [&] { return watch.all_seen(); }, std::chrono::minutes(5))) {
            std::fprintf(stderr, "cat did not finish\n");
            return 1;
        }
        const double t1 = mono_seconds();
        const long long cpu1 = runtime_cpu_ns();
        const double bytes = static_cast<double>(watch.seen(1)->offset - watch.seen(0)->offset);
        std::printf("cat %d: %.0f bytes, runtime threads' CPU %.3f s (%.3f s per 48 MiB), window %.6f %.6f\n", i + 1,
                    bytes, (cpu1 - cpu0) / 1e9, (cpu1 - cpu0) / 1e9 * (48.0 * 1024 * 1024) / bytes, t0, t1);
        std::fflush(stdout);
    }
    if (idle >= 0) close(idle);
    d.close_tab();
    d.wait_closed();
    return 0;
}

int main(int argc, char** argv) {
    // ssh_bench [rounds] [connect]: "connect" leaves out shell output and echo.
    // ssh_bench count [cats] [jump|tunnel|sftp]: see count_mode.
    const bool count = argc > 1 && std::string_view(argv[1]) == "count";
    const int rounds = argc > 1 && !count ? std::max(1, std::atoi(argv[1])) : 5;
    const bool connect_only = argc > 2 && std::string_view(argv[2]) == "connect";
    signal(SIGPIPE, SIG_IGN);
    Sshd server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    TempDir data;
    TestRuntime runtime;
    // The test account's shell starts in a few ms; the current account's
    // start-up files may take seconds and would drown the connect figures
    // (the same on both sides, but noisy). The account reads the fixture's
    // authorized_keys and the file to cat, so both are opened to it.
    std::string user = current_user();
    if (TestAccount::available()) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto traverse = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
        const auto readable =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        fs::permissions(server.dir(), traverse, ec);
        if (!ec) fs::permissions(server.dir() / "authorized_keys", readable, ec);
        if (!ec) fs::permissions(data.path(), traverse, ec);
        if (!ec) user = TestAccount::kUser;
    }
    std::printf("remote account: %s\n", user.c_str());
    const std::string key = ClientKeys::get().ed25519.string();
    const std::string port = std::to_string(server.port());
    const std::string known = (data.path() / "ossh_known_hosts").string();
    const std::vector<std::string> ssh = {"ssh",
                                          "-tt",
                                          "-F",
                                          "none",
                                          "-i",
                                          key,
                                          "-p",
                                          port,
                                          "-o",
                                          "BatchMode=yes",
                                          "-o",
                                          "IdentitiesOnly=yes",
                                          "-o",
                                          "IdentityAgent=none",
                                          "-o",
                                          "StrictHostKeyChecking=no",
                                          "-o",
                                          "UserKnownHostsFile=" + known,
                                          user + "@127.0.0.1"};
    const auto file = data.path() / "big";
    const std::size_t lines = 48 * 1024;
    {
        std::ofstream out(file, std::ios::binary);
        std::string line(1023, 'x');
        line += '\n';
        for (std::size_t i = 0; i < lines; ++i) out << line;  // 48 MiB
    }
    std::filesystem::permissions(file, std::filesystem::perms::others_read, std::filesystem::perm_options::add);

    auto params = [&] {
        SessionParams p;
        p.target.name = "bench";
        p.target.host = "127.0.0.1";
        p.target.port = server.port();
        p.target.user = user;
        p.target.key_path = key;
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data.path() / "known_hosts";
        return p;
    };
    if (count) {
        const int cats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
        return count_mode(runtime.io(), cats, argc > 3 ? argv[3] : "", user, server, key, file, params);
    }
    // The typed text never contains what it prints: "R42Y", "B42G", "E42D".
    const std::string ready_cmd = "echo R$((6*7))Y\n";
    const std::string cat_script = "echo B$((6*7))G; cat " + file.string() + "; echo E$((6*7))D";

    std::vector<double> ours_first, theirs_first, ours_ready, theirs_ready, ours_mbs, theirs_mbs;
    bool failed = false;
    // Round 0 warms both up (host key learnt, file in the page cache) and is not counted.
    for (int round = 0; round <= rounds && !failed; ++round) {
        {
            MarkerWatch watch({"R42Y"});
            const auto t0 = Clock::now();
            SessionDriver d(runtime.io(), params());
            d.send(ready_cmd);
            if (!drive_until(
                    d, watch, [&] { return watch.all_seen(); }, std::chrono::seconds(60))) {
                std::fprintf(stderr, "ours: no shell (%s)\n", d.error.value_or("").c_str());
                failed = true;
            } else if (round > 0) {
                ours_first.push_back(ms_between(t0, *watch.first_byte()));
                ours_ready.push_back(ms_between(t0, watch.seen(0)->when));
            }
            d.close_tab();
            d.wait_closed();
        }
        {
            MarkerWatch watch({"R42Y"});
            const auto t0 = Clock::now();
            Child c(ssh);
            c.write_all(ready_cmd);
            if (!c.read_until(
                    watch, [&] { return watch.all_seen(); }, std::chrono::seconds(60))) {
                std::fprintf(stderr, "ssh -tt: no shell\n");
                failed = true;
            } else if (round > 0) {
                theirs_first.push_back(ms_between(t0, *watch.first_byte()));
                theirs_ready.push_back(ms_between(t0, watch.seen(0)->when));
            }
            c.write_all("exit\n");
            c.finish();
        }
        if (connect_only) continue;
        {
            SessionDriver d(runtime.io(), params());
            MarkerWatch ready({"R42Y"});
            d.send("stty -echo; " + ready_cmd);
            if (!drive_until(
                    d, ready, [&] { return ready.all_seen(); }, std::chrono::seconds(60))) {
                failed = true;
            } else {
                MarkerWatch watch({"B42G", "E42D"});
                d.send(cat_script + "\n");
                if (!drive_until(
                        d, watch, [&] { return watch.all_seen(); }, std::chrono::minutes(5))) {
                    std::fprintf(stderr, "ours: cat did not finish\n");
                    failed = true;
                } else if (round > 0) {
                    const double bytes = static_cast<double>(watch.seen(1)->offset - watch.seen(0)->offset);
                    ours_mbs.push_back(bytes / 1e3 / ms_between(watch.seen(0)->when, watch.seen(1)->when));
                }
            }
            d.close_tab();
            d.wait_closed();
        }
        {
            auto argv_cat = ssh;
            argv_cat.push_back(cat_script);
            MarkerWatch watch({"B42G", "E42D"});
            Child c(argv_cat);
            if (!c.read_until(
                    watch, [&] { return watch.all_seen(); }, std::chrono::seconds(300))) {
                std::fprintf(stderr, "ssh -tt: cat did not finish\n");
                failed = true;
            } else if (round > 0) {
                const double bytes = static_cast<double>(watch.seen(1)->offset - watch.seen(0)->offset);
                theirs_mbs.push_back(bytes / 1e3 / ms_between(watch.seen(0)->when, watch.seen(1)->when));
            }
            c.finish();
        }
    }
    if (failed) return 1;

    double load[3] = {0, 0, 0};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("%d rounds (after one warm-up), load average at the end %.2f %.2f %.2f\n", rounds, load[0], load[1],
                load[2]);
    print_row("connect, first shell byte", "ms", ours_first, theirs_first);
    print_row("connect, working shell", "ms", ours_ready, theirs_ready);
    if (connect_only) return 0;
    print_row("shell output (48 MiB)", "MB/s", ours_mbs, theirs_mbs);

    {
        SessionDriver d(runtime.io(), params());
        d.send("stty -icanon; echo READY$((1+1))\n");
        d.wait_output("READY2");
        const int keys = 200;
        std::vector<double> times;
        for (int i = 0; i < keys; ++i) {
            d.output.clear();
            const auto t0 = Clock::now();
            d.send("a");
            d.wait_output("a");
            times.push_back(ms_between(t0, Clock::now()));
        }
        const Spread s = spread(times);
        std::printf("keystroke echo (ours): median %.3f ms (%.3f-%.3f) over %d keys\n", s.median, s.min, s.max, keys);
        d.close_tab();
        d.wait_closed();
    }
    return 0;
}
