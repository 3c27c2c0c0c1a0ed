// Time from process start to the first frame on screen, per renderer: the
// program is started, and the window's pixels are polled until the frame's
// background colour appears. The program's own steps (VARNOLT_FRAME_STATS:
// window loop entered, window made, renderer ready, App built, fonts built
// and uploaded, first frame laid out, first frame presented) are shown from the same start, and xterm's time to a drawn
// window beside them when it is installed. The floor, an empty GLFW + Dear
// ImGui window on the same renderer and window loop (floor_bench's), is timed
// the same way, so what the driver costs before any of our work shows; and
// so is that window drawing one line of text (floor_bench's text floor): the
// empty one draws nothing, so a software rasteriser compiles no shader for it
// before its first frame, which any window that draws has to wait for.
// Each row also gives the CPU time the process had used when its first frame
// was seen (all its threads, the driver's included; 10 ms ticks): far less
// sensitive to a loaded machine than the wall-clock times.
// Run under an X server (Xvfb).
//   startup_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "x11_driver.h"

using namespace std::chrono;
using namespace varnolt::testing;

namespace {

const char* const kSteps[] = {"run", "window", "renderer", "client", "fonts", "laid_out", "first_frame"};
using Steps = std::map<std::string, double>;  // ms from the launch

// User + system CPU time of a process so far, threads that ended included.
std::optional<double> cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long long utime = -1, stime = -1;
    for (int i = 3; fields >> field && i <= 15; ++i) {  // field 3 is the state
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    if (utime < 0 || stime < 0) return std::nullopt;
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Median, min and max of `v` (sorted here), as "median X ms, min Y ms, max Z ms".
std::string spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f ms, min %.1f ms, max %.1f ms", v[v.size() / 2], v.front(), v.back());
    return text;
}

std::optional<double> one_run(const std::filesystem::path& dir, X11Driver& x, Steps* steps = nullptr,
                              const char* exe = VARNOLT_EXE, const char* title = "varnolt",
                              const std::string& floor_renderer = {}, bool text_floor = false,
                              std::vector<double>* cpu = nullptr) {
    const auto stats = dir / "frame-stats";
    std::filesystem::remove(stats);
    std::vector<std::string> env = {"VARNOLT_DATA_DIR=" + dir.string(), "ASAN_OPTIONS=detect_leaks=0",
                                    "VARNOLT_FRAME_STATS=" + stats.string()};
    if (!floor_renderer.empty()) env.push_back("VARNOLT_FLOOR_WINDOW=" + floor_renderer);
    if (text_floor) env.push_back("VARNOLT_FLOOR_TEXT=1");
    const auto t0 = steady_clock::now();
    Launched p = launch(exe, env);
    if (p.pid <= 0) return std::nullopt;
    std::optional<double> ms;
    if (auto w = x.find_window(p.pid, title, seconds(30))) {
        const auto end = steady_clock::now() + seconds(30);
        while (steady_clock::now() < end) {
            // The dark theme's window background, drawn by the first frame.
            if (auto px = x.pixel(*w, 200, 200); px && *px != 0) {
                ms = duration<double, std::milli>(steady_clock::now() - t0).count();
                if (auto c = cpu_ms(p.pid); c && cpu) cpu->push_back(*c);
                break;
            }
            std::this_thread::sleep_for(microseconds(500));
        }
        x.request_close(*w);
    }
    wait_exit(p.pid, seconds(30));
    ::close(p.stderr_fd);
    if (steps) {
        std::ifstream in(stats);
        std::string line;
        while (std::getline(in, line)) {
            const auto space = line.find(' ');
            if (space == std::string::npos || space < 4 || line.compare(space - 3, 3, "_ns") != 0) continue;
            const long long ns = std::atoll(line.c_str() + space + 1);
            (*steps)[line.substr(0, space - 3)] =
                duration<double, std::milli>(nanoseconds(ns) - t0.time_since_epoch()).count();
        }
    }
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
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
        std::vector<double> times, cpu;
        std::map<std::string, std::vector<double>> steps;
        one_run(dir, x);  // warm the page cache and the driver's shader caches
        for (int i = 0; i < runs; ++i) {
            Steps s;
            if (auto t = one_run(dir, x, &s, VARNOLT_EXE, "varnolt", {}, false, &cpu)) times.push_back(*t);
            for (const auto& [k, v] : s) steps[k].push_back(v);
        }
        std::sort(times.begin(), times.end());
        if (times.empty()) {
            std::printf("%-7s no frame seen\n", renderer);
            continue;
        }
        std::printf("%-7s first frame: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n", renderer,
                    times[times.size() / 2], times.front(), times.back(), times.size());
        std::printf("%-7s inside, medians from the launch:", renderer);
        for (const char* k : kSteps)
            if (steps.count(k)) std::printf(" %s %.1f ms", k, median(steps[k]));
        std::printf("\n");
        if (!cpu.empty()) std::printf("%-7s CPU time at the first frame: %s\n", renderer, spread(cpu).c_str());
        for (const bool text : {false, true}) {
            std::vector<double> floor, floor_cpu;
            for (int i = 0; i <= runs; ++i)
                if (auto t = one_run(dir, x, nullptr, VARNOLT_FLOOR_EXE, "floor", renderer, text,
                                     i > 0 ? &floor_cpu : nullptr);
                    t && i > 0)
                    floor.push_back(*t);
            std::sort(floor.begin(), floor.end());
            if (!floor.empty())
                std::printf("%-7s %s first frame: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n", renderer,
                            text ? "one line of text (text floor)" : "empty window (floor)", floor[floor.size() / 2],
                            floor.front(), floor.back(), floor.size());
            if (!floor_cpu.empty())
                std::printf("%-7s %s CPU time at the first frame: %s\n", renderer, text ? "text floor" : "floor",
                            spread(floor_cpu).c_str());
        }
    }
    // xterm's background is drawn by the server as the window is mapped.
    if (std::filesystem::exists("/usr/bin/xterm")) {
        std::vector<double> times;
        for (int i = 0; i <= runs; ++i)
            if (auto t = one_run(dir, x, nullptr, "/usr/bin/xterm", "xterm"); t && i > 0) times.push_back(*t);
        std::sort(times.begin(), times.end());
        if (!times.empty())
            std::printf("xterm   drawn window: median %.1f ms, min %.1f ms, max %.1f ms (%zu runs)\n",
                        times[times.size() / 2], times.front(), times.back(), times.size());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
