// End to end: the real program under the X server against a loopback sshd.
// It opens a saved connection (VARNOLT_BENCH_OPEN names it), the command is
// typed into its window with xdotool, and `cat` of a 48 MiB coloured text
// file is timed on the server from just before cat starts to just after it
// ends. The peer in the same run is `ssh -tt host` running the same timed
// script with its output going to /dev/null. Also: the program's CPU time for
// the cat, its frame counts (VARNOLT_FRAME_STATS) and resident memory of a
// tab before and after 10,000 lines of 200 columns.
//   e2e_bench [rounds]     (needs DISPLAY, xdotool, OpenSSH's server and client)
//   e2e_bench [rounds] minimised   resident memory while 192 MiB flood into a
//                                  minimised window (needs a window manager)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coloured_text.h"
#include "sshd_fixture.h"
#include "x11_driver.h"

using namespace std::chrono;
using namespace varnolt::test;
using varnolt::testing::launch;
using varnolt::testing::Launched;
using varnolt::testing::wait_exit;
using varnolt::testing::X11Driver;
namespace fs = std::filesystem;

namespace {

constexpr double kFileBytes = 48.0 * 1024 * 1024;

void write_colour_file(const fs::path& path) {
    // Through the pty each "\n" reaches the terminal as "\r\n".
    std::ofstream(path, std::ios::binary) << varnolt::bench::coloured_text(static_cast<std::size_t>(kFileBytes), "\n");
}

// Times `cat FILE` on the server; the result file appears when it is done.
// The server is this machine, so the script also notes the machine's busy
// and total CPU ticks (all cores) around the cat: whether the cores were
// saturated while it ran, by whatever.
void write_script(const fs::path& path) {
    std::ofstream(path) << "ticks() { read -r _ u n s i w q sq st _ < /proc/stat; "
                           "echo \"$((u+n+s+q+sq+st)) $((u+n+s+i+w+q+sq+st))\"; }\n"
                           "c0=$(ticks)\nt0=$(date +%s%N)\n: > \"$2.start\"\ncat \"$1\"\nt1=$(date +%s%N)\nc1=$(ticks)\n"
                           "echo \"$t0 $t1 $c0 $c1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"\n";
}

// A process's name and CPU seconds from its /proc stat file: user and system
// time, and with `children` also what its finished children used.
std::optional<std::pair<std::string, double>> proc_stat(const fs::path& path, bool children) {
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = all.find('('), close = all.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > all.size())
        return std::nullopt;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long long ticks = 0;
    const int last = children ? 17 : 15;  // fields 14-15: utime, stime; 16-17: cutime, cstime
    for (int i = 3; i <= last && rest >> field; ++i)
        if (i >= 14) ticks += std::atoll(field.c_str());
    return std::pair{all.substr(open + 1, close - open - 1), double(ticks) / double(sysconf(_SC_CLK_TCK))};
}

// CPU seconds of every process on the machine: its name, and its own time
// plus what its finished children used (so a `cat` that ended within a
// window counts for the shell that waited for it).
using CpuSample = std::map<long, std::pair<std::string, double>>;
CpuSample cpu_by_process() {
    CpuSample m;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto st = proc_stat(e.path() / "stat", true);
        if (!st) continue;
        // Kernel workers rename themselves by what they serve.
        if (st->first.rfind("kworker", 0) == 0) st->first = "kworker";
        m[std::atol(pid.c_str())] = std::move(*st);
    }
    return m;
}

// Where the CPU went between two samples, by process name, largest first,
// as "name 0.52 s". A process that started in between counts whole.
std::string cpu_spent(const CpuSample& before, const CpuSample& after) {
    std::map<std::string, double> by_name;
    for (const auto& [pid, entry] : after) {
        const auto b = before.find(pid);
        const double was = b == before.end() || b->second.first != entry.first ? 0.0 : b->second.second;
        if (entry.second > was) by_name[entry.first] += entry.second - was;
    }
    std::vector<std::pair<double, std::string>> spent;
    double other = 0;
    for (const auto& [name, d] : by_name) {
        if (d >= 0.05)
            spent.push_back({d, name});
        else
            other += d;
    }
    std::sort(spent.rbegin(), spent.rend());
    std::string out;
    char buf[96];
    for (const auto& [d, name] : spent) {
        std::snprintf(buf, sizeof buf, "%s%s %.2f s", out.empty() ? "" : ", ", name.c_str(), d);
        out += buf;
    }
    std::snprintf(buf, sizeof buf, "%sthe rest %.2f s", out.empty() ? "" : ", ", other);
    return out + buf;
}

struct Timed {
    double secs = 0;
    double busy_cores = 0;  // how many of the machine's cores were busy, on average
    double client_cpu = 0;  // the peer's: CPU time of the ssh client, connect included
    std::string spent;      // CPU by process name while the cat ran
};

double children_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::optional<Timed> wait_result(const fs::path& result, seconds timeout) {
    const auto end = steady_clock::now() + timeout;
    fs::path start = result;
    start += ".start";
    std::optional<CpuSample> at_start;
    while (steady_clock::now() < end) {
        if (!at_start && fs::exists(start)) {
            at_start = cpu_by_process();
            fs::remove(start);
        }
        if (fs::exists(result)) {
            long long t0 = 0, t1 = 0, b0 = 0, a0 = 0, b1 = 0, a1 = 0;
            std::ifstream(result) >> t0 >> t1 >> b0 >> a0 >> b1 >> a1;
            fs::remove(result);
            if (t1 <= t0) return std::nullopt;
            Timed t{(t1 - t0) / 1e9};
            if (a1 > a0) t.busy_cores = double(b1 - b0) / double(a1 - a0) * double(std::thread::hardware_concurrency());
            if (at_start) t.spent = cpu_spent(*at_start, cpu_by_process());
            return t;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return std::nullopt;
}

double cpu_seconds(pid_t pid) {
    const auto st = proc_stat(fs::path("/proc") / std::to_string(pid) / "stat", false);
    return st ? st->second : 0.0;
}

double rss_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
    return 0;
}

std::map<std::string, std::string> read_stats(const fs::path& path) {
    std::map<std::string, std::string> m;
    std::ifstream in(path);
    std::string key, value;
    while (in >> key && std::getline(in, value)) m[key] = value.substr(value.find_first_not_of(' '));
    return m;
}

void type(unsigned long window, const std::string& text) {
    const std::string w = std::to_string(window);
    run({"xdotool", "windowfocus", "--sync", w});
    run({"xdotool", "type", "--delay", "2", text});
    run({"xdotool", "key", "Return"});
}

bool wait_file(const fs::path& p, milliseconds timeout) {
    const auto end = steady_clock::now() + timeout;
    while (steady_clock::now() < end) {
        if (fs::exists(p)) return true;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
}

// The shell is ready when a typed command runs.
bool shell_ready(unsigned long window, const fs::path& work) {
    const fs::path ready = work / "ready";
    fs::remove(ready);
    for (int i = 0; i < 20; ++i) {
        type(window, "touch " + ready.string());
        if (wait_file(ready, seconds(2))) return true;
    }
    return false;
}

struct Ours {
    double mbps = 0, cpu = 0, busy_cores = 0, tab_before = 0, tab_after = 0;
    std::string spent;
    std::map<std::string, std::string> stats;
};

// One start of the program: either the memory steps or the cat, so the frame
// counts of a cat run hold little else (the connect and one typed command).
std::optional<Ours> run_ours(X11Driver& x, const fs::path& data, const fs::path& work, const std::string& renderer,
                             bool memory) {
    std::ofstream(data / "settings.toml") << "renderer = \"" << renderer << "\"\nuse_agent = false\n"
                                          << "scan_ssh_dir = false\n";
    const fs::path stats = work / "frame-stats";
    fs::remove(stats);
    Launched p = launch(VARNOLT_EXE, {"VARNOLT_DATA_DIR=" + data.string(), "VARNOLT_BENCH_OPEN=bench",
                                      "VARNOLT_FRAME_STATS=" + stats.string(), "ASAN_OPTIONS=detect_leaks=0"});
    if (p.pid <= 0) return std::nullopt;
    std::optional<Ours> r;
    if (auto w = x.find_window(p.pid, "varnolt", seconds(30))) {
        const bool up = shell_ready(*w, work);
        if (up && memory) {
            Ours o;
            // Wide enough for 200 columns beside the sidebar.
            run({"xdotool", "windowsize", std::to_string(*w), "2200", "800"});
            std::this_thread::sleep_for(milliseconds(500));
            o.tab_before = rss_mb(p.pid);
            const fs::path lines_done = work / "lines-done";
            fs::remove(lines_done);
            type(*w, "for i in $(seq 10000); do printf '%0200d\\n' $i; done; touch " + lines_done.string());
            if (wait_file(lines_done, seconds(120))) {
                std::this_thread::sleep_for(milliseconds(500));
                o.tab_after = rss_mb(p.pid);
                r = o;
            }
        } else if (up) {
            Ours o;
            const double cpu0 = cpu_seconds(p.pid);
            type(*w, "sh " + (work / "run.sh").string() + " " + (work / "colour.txt").string() + " " +
                         (work / "ours").string());
            if (auto t = wait_result(work / "ours", seconds(300))) {
                o.cpu = cpu_seconds(p.pid) - cpu0;
                o.mbps = kFileBytes / 1e6 / t->secs;
                o.busy_cores = t->busy_cores;
                o.spent = t->spent;
                r = o;
            }
        }
        x.request_close(*w);
    }
    wait_exit(p.pid, seconds(30));
    ::close(p.stderr_fd);
    if (r) r->stats = read_stats(stats);
    return r;
}

// A flood into a minimised window: the program is minimised while the
// server sleeps, then 4 x 48 MiB arrive. Resident memory is sampled until the
// server's side ends, then the window is restored.
struct Minimised {
    double before = 0, peak = 0, after = 0;
    std::map<std::string, std::string> stats;
};

std::optional<Minimised> run_minimised(X11Driver& x, const fs::path& data, const fs::path& work) {
    std::ofstream(data / "settings.toml") << "renderer = \"opengl\"\nuse_agent = false\nscan_ssh_dir = false\n";
    const fs::path stats = work / "frame-stats";
    fs::remove(stats);
    Launched p = launch(VARNOLT_EXE, {"VARNOLT_DATA_DIR=" + data.string(), "VARNOLT_BENCH_OPEN=bench",
                                      "VARNOLT_FRAME_STATS=" + stats.string(), "ASAN_OPTIONS=detect_leaks=0"});
    if (p.pid <= 0) return std::nullopt;
    std::optional<Minimised> r;
    if (auto w = x.find_window(p.pid, "varnolt", seconds(30))) {
        const bool up = shell_ready(*w, work);
        const fs::path done = work / "flood-done";
        fs::remove(done);
        if (up) {
            const std::string file = (work / "colour.txt").string();
            type(*w, "sleep 3; cat " + file + " " + file + " " + file + " " + file + "; touch " + done.string());
            run({"xdotool", "windowminimize", "--sync", std::to_string(*w)});
            std::this_thread::sleep_for(milliseconds(500));
            Minimised m;
            m.before = m.peak = rss_mb(p.pid);
            const auto end = steady_clock::now() + seconds(300);
            while (!fs::exists(done) && steady_clock::now() < end) {
                std::this_thread::sleep_for(milliseconds(250));
                m.peak = std::max(m.peak, rss_mb(p.pid));
            }
            std::this_thread::sleep_for(seconds(1));
            m.after = rss_mb(p.pid);
            m.peak = std::max(m.peak, m.after);
            if (fs::exists(done)) r = m;
            // Mapping a minimised window asks the window manager to restore it.
            run({"xdotool", "windowmap", "--sync", std::to_string(*w)});
            std::this_thread::sleep_for(seconds(1));
        }
        x.request_close(*w);
    }
    wait_exit(p.pid, seconds(30));
    ::close(p.stderr_fd);
    if (r) r->stats = read_stats(stats);
    return r;
}

std::optional<Timed> run_peer(const Sshd& server, const fs::path& work, const std::string& key) {
    const fs::path known = work / "peer_known_hosts";
    std::string cmd = "ssh -tt -q -i " + key + " -p " + std::to_string(server.port()) +
                      " -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=" + known.string() + " " +
                      current_user() + "@127.0.0.1 'sh " + (work / "run.sh").string() + " " +
                      (work / "colour.txt").string() + " " + (work / "peer").string() + "' > /dev/null 2>&1";
    const double cpu0 = children_cpu_seconds();
    // Run beside the wait, which samples the machine's CPU as the cat starts.
    int rc = -1;
    std::thread client([&] { rc = std::system(cmd.c_str()); });
    std::optional<Timed> t = wait_result(work / "peer", seconds(60));
    client.join();
    if (rc != 0) return std::nullopt;
    if (t) t->client_cpu = children_cpu_seconds() - cpu0;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    // "minimised": only the flood into a minimised window (needs a window
    // manager on the display, which sets the minimised state).
    const bool minimised_only = argc > 2 && std::string(argv[2]) == "minimised";
    X11Driver x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    Sshd server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    TempDir work, data;
    write_colour_file(work.path() / "colour.txt");
    write_script(work.path() / "run.sh");
    const std::string key = ClientKeys::get().ed25519.string();
    std::ofstream(data.path() / "connections.toml")
        << "name = \"Подключения\"\n[[connections]]\nname = \"bench\"\nhost = \"127.0.0.1\"\nport = " << server.port()
        << "\nuser = \"" << current_user() << "\"\nkey_path = \"" << key << "\"\n";
    std::ofstream(data.path() / "known_hosts")
        << "[127.0.0.1]:" << server.port() << " " << server.host_key_pub("ed25519") << "\n";

    if (minimised_only) {
        for (int round = 1; round <= rounds; ++round) {
            const std::optional<Minimised> m = run_minimised(x, data.path(), work.path());
            if (!m) {
                std::printf("minimised flood: failed\n");
                continue;
            }
            auto stat = [&](const char* k) { return m->stats.count(k) ? m->stats.at(k) : std::string("?"); };
            std::printf(
                "minimised flood of 192 MiB (opengl): RSS %.1f MB before, %.1f MB peak, %.1f MB after; "
                "frames %s, background steps %s\n",
                m->before, m->peak, m->after, stat("frames").c_str(), stat("background_steps").c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    std::printf("cat of 48 MiB coloured text, timed on the server; %d rounds\n", rounds);
    for (int round = 1; round <= rounds; ++round) {
        const std::optional<Timed> peer_run = run_peer(server, work.path(), key);
        const double peer = peer_run ? kFileBytes / 1e6 / peer_run->secs : 0.0;
        std::printf("round %d: ssh -tt > /dev/null %.1f MB/s, cores busy %.2f of %u, CPU of ssh %.2f s\n", round, peer,
                    peer_run ? peer_run->busy_cores : 0.0, std::thread::hardware_concurrency(),
                    peer_run ? peer_run->client_cpu : 0.0);
        if (peer_run) std::printf("  CPU during the cat: %s\n", peer_run->spent.c_str());
        for (const char* renderer : {"opengl", "gpu"}) {
            const std::optional<Ours> o = run_ours(x, data.path(), work.path(), renderer, false);
            if (!o) {
                std::printf("  %-6s failed\n", renderer);
                continue;
            }
            auto stat = [&](const char* k) { return o->stats.count(k) ? o->stats.at(k) : std::string("?"); };
            std::printf(
                "  %-6s %.1f MB/s (%.2f x peer), cores busy %.2f, CPU %.2f s; frames %s, wakes %s, loop wake-ups %s, "
                "frame work %s ms, render+present %s ms over %s s [%s]\n",
                renderer, o->mbps, peer > 0 ? o->mbps / peer : 0.0, o->busy_cores, o->cpu, stat("frames").c_str(), stat("wakes").c_str(),
                stat("loop_wakeups").c_str(), stat("frame_ms").c_str(), stat("render_ms").c_str(),
                stat("seconds").c_str(), stat("renderer").c_str());
            std::printf("    CPU during the cat: %s\n", o->spent.c_str());
            std::fflush(stdout);
        }
    }
    for (const char* renderer : {"opengl", "gpu"}) {
        if (const std::optional<Ours> o = run_ours(x, data.path(), work.path(), renderer, true))
            std::printf("%-6s one tab: RSS %.1f MB idle, %.1f MB after 10,000 lines of 200 columns (+%.1f MB)\n",
                        renderer, o->tab_before, o->tab_after, o->tab_after - o->tab_before);
        else
            std::printf("%-6s memory run failed\n", renderer);
    }
    return 0;
}
