// Time from process start to the first frame on screen, per renderer: the
// program is started, and the window's pixels are polled until the frame's
// background colour appears. Run under an X server (Xvfb).
//   startup_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "x11_driver.h"

using namespace std::chrono;
using namespace varnolt::testing;

namespace {

std::optional<double> one_run(const std::filesystem::path& dir, X11Driver& x) {
    const auto t0 = steady_clock::now();
    Launched p = launch(VARNOLT_EXE, {"VARNOLT_DATA_DIR=" + dir.string(), "ASAN_OPTIONS=detect_leaks=0"});
    if (p.pid <= 0) return std::nullopt;
    std::optional<double> ms;
    if (auto w = x.find_window(p.pid, "varnolt", seconds(30))) {
        const auto end = steady_clock::now() + seconds(30);
        while (steady_clock::now() < end) {
            // The dark theme's window background, drawn by the first frame.
            if (auto px = x.pixel(*w, 500, 320); px && *px != 0) {
                ms = duration<double, std::milli>(steady_clock::now() - t0).count();
                break;
            }
            std::this_thread::sleep_for(microseconds(500));
        }
        x.request_close(*w);
    }
    wait_exit(p.pid, seconds(30));
    ::close(p.stderr_fd);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    X11Driver x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-startup-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* renderer : {"opengl", "gpu"}) {
        std::ofstream(dir / "settings.toml") << "renderer = \"" << renderer << "\"\n";
        std::vector<double> times;
        one_run(dir, x);  // warm the page cache and the driver's shader caches
        for (int i = 0; i < runs; ++i)
            if (auto t = one_run(dir, x)) times.push_back(*t);
        std::sort(times.begin(), times.end());
        if (times.empty()) {
            std::printf("%-7s no frame seen\n", renderer);
            continue;
        }
        std::printf("%-7s first frame: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n", renderer,
                    times[times.size() / 2], times.front(), times.back(), times.size());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
