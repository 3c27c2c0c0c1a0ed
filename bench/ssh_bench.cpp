// Sessions against OpenSSH's own client on the same loopback sshd, in one
// run: time to an authenticated shell (ed25519 key) beside `ssh -i key host
// true`, shell output throughput (a large file sent by cat, counted as
// Output bytes) beside `ssh host cat file > /dev/null`, keystroke echo round
// trip. Prints the figures and their ratios; asserts nothing.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "session_driver.h"
#include "sshd_fixture.h"

using namespace varnolt;
using namespace varnolt::test;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int main() {
    Sshd server;
    if (!server.error().empty()) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    TempDir data;
    TestRuntime runtime;
    const std::string key = ClientKeys::get().ed25519.string();
    const std::string port = std::to_string(server.port());
    const std::string known = (data.path() / "ossh_known_hosts").string();
    const std::vector<std::string> ssh = {"ssh", "-q", "-i", key, "-p", port, "-o", "BatchMode=yes",
                                          "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + known,
                                          current_user() + "@127.0.0.1"};
    const auto file = data.path() / "big";
    {
        std::ofstream out(file, std::ios::binary);
        std::string line(1023, 'x');
        line += '\n';
        for (int i = 0; i < 64 * 1024; ++i) out << line;  // 64 MiB
    }
    const double file_bytes = 64.0 * 1024 * 1024;

    auto params = [&] {
        SessionParams p;
        p.target.name = "bench";
        p.target.host = "127.0.0.1";
        p.target.port = server.port();
        p.target.user = current_user();
        p.target.key_path = key;
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data.path() / "known_hosts";
        return p;
    };

    const int rounds = 5;
    double ours = 0, theirs = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        SessionDriver d(runtime.io(), params());
        d.send("echo READY$((1+1))\n");
        d.wait_output("READY2");
        ours += seconds_since(t0);
        auto argv = ssh;
        argv.push_back("true");
        t0 = Clock::now();
        run(argv);
        theirs += seconds_since(t0);
    }
    std::printf("connect to shell: ours %.1f ms (to first output), ssh true %.1f ms, ratio %.2f\n",
                ours / rounds * 1e3, theirs / rounds * 1e3, ours / theirs);

    double ours_tp, theirs_tp;
    {
        SessionDriver d(runtime.io(), params());
        d.send("stty -echo; echo READY$((1+1))\n");
        d.wait_output("READY2");
        d.output.clear();
        auto t0 = Clock::now();
        d.send("cat " + file.string() + "; echo DONE$((2+2))\n");
        d.wait_output("DONE4", std::chrono::minutes(5));
        ours_tp = static_cast<double>(d.output.size()) / seconds_since(t0);
        d.close_tab();
        d.wait_closed();
    }
    {
        auto argv = ssh;
        argv.push_back("cat " + file.string());
        auto t0 = Clock::now();
        run(argv);
        theirs_tp = file_bytes / seconds_since(t0);
    }
    std::printf("shell output: ours %.1f MB/s, ssh cat %.1f MB/s, ratio %.2f\n", ours_tp / 1e6, theirs_tp / 1e6,
                ours_tp / theirs_tp);

    {
        SessionDriver d(runtime.io(), params());
        d.send("stty -icanon; echo READY$((1+1))\n");
        d.wait_output("READY2");
        const int keys = 200;
        double total = 0;
        for (int i = 0; i < keys; ++i) {
            d.output.clear();
            auto t0 = Clock::now();
            d.send("a");
            d.wait_output("a");
            total += seconds_since(t0);
        }
        std::printf("keystroke echo: %.3f ms average over %d keys\n", total / keys * 1e3, keys);
        d.close_tab();
        d.wait_closed();
    }
    return 0;
}
