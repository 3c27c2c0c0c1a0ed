// SFTP transfers beside OpenSSH's own `sftp` client on the same loopback
// sshd, in one run, best of three: one 1 GiB file and a folder of 10,000
// files of 4 KiB, each way; the heap a running transfer holds; a sweep of
// request sizes and windows. Also the session relay: shell output straight
// and through one jump host. Prints figures and ratios; asserts nothing.
//
//   sftp_bench [all|sweep|files|relay]   (default: all but the sweep)
//   sftp_bench files [row name part]     (only the rows whose name has it)
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "session_driver.h"
#include "sftp/worker.h"
#include "sshd_fixture.h"

using namespace varnolt;
using namespace varnolt::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string random_block(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::string s(n, '\0');
    for (std::size_t i = 0; i + 8 <= n; i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(s.data() + i, &v, 8);
    }
    return s;
}

void make_file(const fs::path& p, std::size_t bytes) {
    const std::string block = random_block(1 << 20, 7);
    std::ofstream out(p, std::ios::binary);
    for (std::size_t done = 0; done < bytes; done += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - done)));
}

void make_folder(const fs::path& dir, int files, std::size_t each) {
    fs::create_directories(dir);
    const std::string block = random_block(each, 9);
    for (int i = 0; i < files; ++i) std::ofstream(dir / ("f" + std::to_string(i)), std::ios::binary) << block;
}

struct Stats {
    double best = 1e30, worst = 0;
    void add(double v) {
        best = std::min(best, v);
        worst = std::max(worst, v);
    }
};

// Heap bytes in use, sampled while a transfer runs. Each sample walks
// malloc's heap under its lock, which holds up every allocation of the
// session meanwhile (a 10,000-file download took twice as long and more
// with a sample every 2 ms): only untimed runs are watched.
class HeapWatch {
public:
    HeapWatch() : base_(in_use()) {
        thread_ = std::thread([this] {
            while (!stop_) {
                peak_ = std::max(peak_.load(), in_use());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~HeapWatch() { stop(); }
    long long stop() {
        if (!stop_.exchange(true)) thread_.join();
        return peak_ - base_;
    }

private:
    static long long in_use() { return static_cast<long long>(mallinfo2().uordblks); }
    long long base_;
    std::atomic<long long> peak_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// With SFTP_BENCH_PERF_CTL naming the control FIFO of
// `perf record --control=fifo:FIFO -D -1`, a profile covers only the timed
// transfers.
void perf_control(const char* command) {
    static const char* fifo = std::getenv("SFTP_BENCH_PERF_CTL");
    if (!fifo) return;
    if (std::FILE* f = std::fopen(fifo, "w")) {
        std::fprintf(f, "%s\n", command);
        std::fclose(f);
    }
}

class Bench {
public:
    Bench() {
        if (!server_.error().empty()) {
            std::fprintf(stderr, "%s\n", server_.error().c_str());
            std::exit(1);
        }
        known_ = (data_.path() / "ossh_known_hosts").string();
    }

    SessionParams params(sftp::WorkerOptions options = {}) {
        SessionParams p;
        p.target.name = "bench";
        p.target.host = "127.0.0.1";
        p.target.port = server_.port();
        p.target.user = current_user();
        p.target.key_path = ClientKeys::get().ed25519.string();
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        p.sftp_worker = sftp::make_worker_start(options);
        return p;
    }

    // One transfer through our session; seconds, and the peak heap growth
    // when `watch_heap` (which spoils the time).
    std::pair<double, long long> ours(SftpCommand command, const sftp::WorkerOptions& options = {},
                                      bool watch_heap = false) {
        SessionDriver d(runtime_.io(), params(options));
        // Connected and the subsystem open before the clock starts.
        d.ends.sftp_commands.push({SftpCommand::List{"."}});
        d.wait_until([&] { return !d.sftp_events.empty() || d.closed; });
        d.sftp_events.clear();
        // Our session also starts a login shell, which OpenSSH's sftp does
        // not. Where the account's start-up files are heavy (a version
        // manager's hooks take about a second of CPU on this machine), the
        // shell would share the cores with the timed transfer. A quiet spell
        // is no proof that it is done (its start-up files print nothing):
        // the clock starts once it has run a command of ours, and its prompt
        // hooks after that have been quiet for a while.
        {
            d.send("echo SETTLED$((6*7))\n");
            d.wait_output("SETTLED42", std::chrono::seconds(30));
            std::size_t seen = 0;
            auto since = Clock::now();
            d.wait_until(
                [&] {
                    if (d.output.size() != seen) {
                        seen = d.output.size();
                        since = Clock::now();
                    }
                    return Clock::now() - since >= std::chrono::milliseconds(500);
                },
                std::chrono::seconds(20));
        }
        std::optional<HeapWatch> heap;
        if (watch_heap) heap.emplace();
        perf_control("enable");
        const auto t0 = Clock::now();
        d.ends.sftp_commands.push(std::move(command));
        bool ok = false;
        d.wait_until(
            [&] {
                for (const auto& e : d.sftp_events)
                    if (auto* t = std::get_if<SftpEvent::TransferDone>(&e.value)) {
                        ok = t->ok;
                        if (!ok) std::fprintf(stderr, "transfer failed: %s\n", t->message.c_str());
                        return true;
                    }
                return d.closed;
            },
            std::chrono::minutes(30));
        const double s = seconds_since(t0);
        perf_control("disable");
        const long long grown = heap ? heap->stop() : 0;
        d.close_tab();
        d.wait_closed();
        return {ok ? s : -1, grown};
    }

    // OpenSSH's sftp running `batch`; seconds for the whole run.
    double theirs(const std::string& batch) {
        const fs::path file = data_.path() / "batch";
        std::ofstream(file) << batch;
        const std::vector<std::string> argv = {"sftp",
                                               "-q",
                                               "-i",
                                               ClientKeys::get().ed25519.string(),
                                               "-P",
                                               std::to_string(server_.port()),
                                               "-o",
                                               "BatchMode=yes",
                                               "-o",
                                               "StrictHostKeyChecking=no",
                                               "-o",
                                               "UserKnownHostsFile=" + known_,
                                               "-b",
                                               file.string(),
                                               current_user() + "@127.0.0.1"};
        const auto t0 = Clock::now();
        std::string out;
        if (run(argv, &out) != 0) std::fprintf(stderr, "sftp failed: %s\n", out.c_str());
        return seconds_since(t0);
    }

    // OpenSSH's time to connect, authenticate and open the subsystem: its
    // transfer time is its whole run less this.
    double theirs_setup() {
        Stats s;
        for (int i = 0; i < 3; ++i) s.add(theirs("pwd\n"));
        return s.best;
    }

    const fs::path& dir() const { return data_.path(); }
    TestRuntime& runtime() { return runtime_; }
    const Sshd& server() const { return server_; }

private:
    Sshd server_;
    TempDir data_;
    std::string known_;
    TestRuntime runtime_;
};

void clear_dir(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    fs::create_directories(p);
}

void print_row(const char* what, const Stats& ours, const Stats& theirs, double bytes) {
    std::printf(
        "%-28s ours %7.3f s (%6.1f MB/s, worst %.3f)  sftp %7.3f s (%6.1f MB/s, worst %.3f)  speed ratio %.2f\n", what,
        ours.best, bytes / ours.best / 1e6, ours.worst, theirs.best, bytes / theirs.best / 1e6, theirs.worst,
        theirs.best / ours.best);
}

void transfers(Bench& b, const char* only) {
    const double gib = 1024.0 * 1024 * 1024;
    const fs::path src = b.dir() / "src";
    fs::create_directories(src);
    make_file(src / "big", static_cast<std::size_t>(gib));
    make_folder(src / "many", 10000, 4096);
    const double folder_bytes = 10000.0 * 4096;
    const fs::path in = b.dir() / "in", up = b.dir() / "up";
    const double setup = b.theirs_setup();
    std::printf("OpenSSH sftp connect + subsystem: %.3f s (taken off its times)\n", setup);

    struct Case {
        const char* name;
        double bytes;
        std::function<SftpCommand()> ours;
        std::string batch;
    };
    const std::vector<Case> cases = {
        {"download 1 GiB file", gib,
         [&] {
             return SftpCommand{SftpCommand::Download{{{(src / "big").string(), false}}, in}};
         },
         "get " + (src / "big").string() + " " + in.string() + "/big\n"},
        {"upload 1 GiB file", gib,
         [&] {
             return SftpCommand{SftpCommand::Upload{{src / "big"}, up.string()}};
         },
         "put " + (src / "big").string() + " " + up.string() + "/big\n"},
        {"download 10,000 x 4 KiB", folder_bytes,
         [&] {
             return SftpCommand{SftpCommand::Download{{{(src / "many").string(), true}}, in}};
         },
         "get -r " + (src / "many").string() + " " + in.string() + "/many\n"},
        {"upload 10,000 x 4 KiB", folder_bytes,
         [&] {
             return SftpCommand{SftpCommand::Upload{{src / "many"}, up.string()}};
         },
         "put -r " + (src / "many").string() + " " + up.string() + "/many\n"},
    };
    for (const Case& c : cases) {
        if (only && !std::strstr(c.name, only)) continue;
        Stats ours, theirs;
        long long heap = 0;
        for (int round = 0; round < 3; ++round) {
            clear_dir(in);
            clear_dir(up);
            ours.add(b.ours(c.ours()).first);
            clear_dir(in);
            clear_dir(up);
            theirs.add(b.theirs(c.batch) - setup);
        }
        clear_dir(in);
        clear_dir(up);
        heap = b.ours(c.ours(), {}, true).second;
        print_row(c.name, ours, theirs, c.bytes);
        std::printf("%-28s heap held at most %.2f MiB\n", "", static_cast<double>(heap) / (1 << 20));
    }
    clear_dir(in);
    clear_dir(up);
}

// One 256 MiB file each way beside OpenSSH's sftp, for quick iteration.
// The heap one download and one upload of `file` hold at most, from
// untimed runs of their own.
long long heap_both_ways(Bench& b, const fs::path& file, const fs::path& in, const fs::path& up,
                         const sftp::WorkerOptions& o) {
    clear_dir(in);
    const long long down = b.ours({SftpCommand::Download{{{file.string(), false}}, in}}, o, true).second;
    clear_dir(up);
    return std::max(down, b.ours({SftpCommand::Upload{{file}, up.string()}}, o, true).second);
}

void quick(Bench& b) {
    const fs::path src = b.dir() / "quick";
    fs::create_directories(src);
    make_file(src / "f", 256u << 20);
    const fs::path in = b.dir() / "in", up = b.dir() / "up";
    const double setup = b.theirs_setup();
    const double bytes = 268435456.0;
    Stats down, upl, sdown, supl;
    for (int round = 0; round < 3; ++round) {
        clear_dir(in);
        auto d = b.ours({SftpCommand::Download{{{(src / "f").string(), false}}, in}});
        down.add(d.first);
        clear_dir(in);
        sdown.add(b.theirs("get " + (src / "f").string() + " " + in.string() + "/f\n") - setup);
        clear_dir(up);
        auto u = b.ours({SftpCommand::Upload{{src / "f"}, up.string()}});
        upl.add(u.first);
        clear_dir(up);
        supl.add(b.theirs("put " + (src / "f").string() + " " + up.string() + "/f\n") - setup);
    }
    const long long heap = heap_both_ways(b, src / "f", in, up, {});
    print_row("download 256 MiB file", down, sdown, bytes);
    print_row("upload 256 MiB file", upl, supl, bytes);
    std::printf("%-28s heap held at most %.2f MiB\n", "", static_cast<double>(heap) / (1 << 20));
    clear_dir(in);
    clear_dir(up);
}

// Ours only, one 256 MiB file each way with the given request size and
// window (KiB), for tracing.
void ours_only(Bench& b, std::uint32_t size_kib, std::size_t window_kib) {
    const fs::path src = b.dir() / "quick";
    fs::create_directories(src);
    make_file(src / "f", 256u << 20);
    const fs::path in = b.dir() / "in", up = b.dir() / "up";
    sftp::WorkerOptions o;
    o.read_size = size_kib << 10;
    o.write_size = std::min<std::uint32_t>(o.read_size, sftp::kCopyBuffer);
    o.window = window_kib << 10;
    for (int round = 0; round < 3; ++round) {
        clear_dir(in);
        auto d = b.ours({SftpCommand::Download{{{(src / "f").string(), false}}, in}}, o);
        clear_dir(up);
        auto u = b.ours({SftpCommand::Upload{{src / "f"}, up.string()}}, o);
        std::printf("request %u KiB window %zu KiB: down %.1f MB/s, up %.1f MB/s\n", size_kib, window_kib,
                    268435456.0 / d.first / 1e6, 268435456.0 / u.first / 1e6);
    }
    clear_dir(in);
    clear_dir(up);
}

void sweep(Bench& b) {
    const fs::path src = b.dir() / "sweep";
    fs::create_directories(src);
    make_file(src / "f", 256u << 20);
    const fs::path in = b.dir() / "in", up = b.dir() / "up";
    std::printf("sweep over a 256 MiB file, best of three (MB/s down / up, heap MiB)\n");
    for (std::uint32_t size : {32u << 10, 64u << 10, 128u << 10, 255u << 10})
        for (std::size_t window : {std::size_t(512) << 10, std::size_t(1) << 20, std::size_t(2) << 20,
                                   std::size_t(4) << 20, std::size_t(8) << 20}) {
            sftp::WorkerOptions o;
            o.read_size = size;
            o.write_size = std::min<std::uint32_t>(size, sftp::kCopyBuffer);
            o.window = window;
            Stats down, upl;
            for (int round = 0; round < 3; ++round) {
                clear_dir(in);
                auto d = b.ours({SftpCommand::Download{{{(src / "f").string(), false}}, in}}, o);
                down.add(d.first);
                clear_dir(up);
                auto u = b.ours({SftpCommand::Upload{{src / "f"}, up.string()}}, o);
                upl.add(u.first);
            }
            const long long heap = heap_both_ways(b, src / "f", in, up, o);
            std::printf("  request %3u KiB window %5zu KiB: %7.1f / %7.1f MB/s  heap %.2f MiB\n", size >> 10,
                        window >> 10, 268435456.0 / down.best / 1e6, 268435456.0 / upl.best / 1e6,
                        static_cast<double>(heap) / (1 << 20));
        }
    clear_dir(in);
    clear_dir(up);
}

// Shell output through the session, counted as Output bytes.
double relay_once(Bench& b, const fs::path& file, double bytes, const std::vector<Hop>& chain,
                  std::uint16_t target_port) {
    SessionParams p = b.params();
    p.target.port = target_port;
    for (const Hop& h : chain) p.chain.push_back(Hop{h.connection, Secret()});
    SessionDriver d(b.runtime().io(), std::move(p));
    d.send("stty -echo; echo READY$((1+1))\n");
    d.wait_output("READY2");
    d.output.clear();
    const auto t0 = Clock::now();
    d.send("cat " + file.string() + "; echo DONE$((2+2))\n");
    // Only the tail is kept and searched: looking through all the output
    // after every event would cost time quadratic in its size.
    const bool done = d.wait_until(
        [&] {
            if (d.output.find("DONE4") != std::string::npos) return true;
            if (d.output.size() > 64) d.output.erase(0, d.output.size() - 16);
            return d.closed;
        },
        std::chrono::minutes(5));
    const double s = seconds_since(t0);
    if (!done || d.closed) {
        std::fprintf(stderr, "relay round did not finish\n");
        return -1;
    }
    d.close_tab();
    d.wait_closed();
    return bytes / s;
}

void relay(Bench& b) {
    const fs::path file = b.dir() / "text";
    {
        std::ofstream out(file, std::ios::binary);
        std::string line(1023, 'x');
        line += '\n';
        for (int i = 0; i < 32 * 1024; ++i) out << line;
    }
    const double bytes = 32.0 * 1024 * 1024;
    Sshd target;
    if (!target.error().empty()) return;
    Hop jump;
    jump.connection.name = "jump";
    jump.connection.host = "127.0.0.1";
    jump.connection.port = b.server().port();
    jump.connection.user = current_user();
    jump.connection.key_path = ClientKeys::get().ed25519.string();
    std::vector<Hop> chain;
    chain.push_back(Hop{jump.connection, Secret()});
    std::vector<double> direct, through;
    for (int round = 0; round < 3; ++round) {
        direct.push_back(relay_once(b, file, bytes, {}, target.port()) / 1e6);
        through.push_back(relay_once(b, file, bytes, chain, target.port()) / 1e6);
        std::printf("shell output (32 MiB cat), round %d: direct %.1f MB/s, through one jump host %.1f MB/s\n",
                    round + 1, direct.back(), through.back());
        std::fflush(stdout);
    }
    auto summary = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf("%-22s median %.1f MB/s (min %.1f, max %.1f)\n", what, v[v.size() / 2], v.front(), v.back());
    };
    summary("direct", direct);
    summary("through one jump host", through);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "default";
    Bench b;
    if (what == "relay" || what == "default" || what == "all") relay(b);
    if (what == "files" || what == "default" || what == "all") transfers(b, argc > 2 ? argv[2] : nullptr);
    if (what == "sweep" || what == "all") sweep(b);
    if (what == "quick") quick(b);
    if (what == "ours")
        ours_only(b, argc > 2 ? static_cast<std::uint32_t>(std::stoul(argv[2])) : 64,
                  argc > 3 ? std::stoul(argv[3]) : 2048);
    return 0;
}
