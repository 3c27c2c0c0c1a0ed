// Resident memory of the program's idle window (no tab) beside the floor it
// stands on: an empty GLFW + Dear ImGui window drawn by the same window loop
// and renderer code, started by this program from itself. Both are measured
// in the same run, per renderer, after the first frame and a quiet spell.
// A second floor draws one line of text in a Dear ImGui window: the empty
// window draws no triangles at all, so a software rasteriser (llvmpipe,
// lavapipe) never compiles a shader for it, and that compiler's code alone
// is some 10 MB of resident memory. "ours - text floor" is then what the
// program itself adds.
// Run under an X server (Xvfb).
//   floor_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"
#include "shell/shell.h"
#include "x11_driver.h"

using namespace std::chrono;
using namespace varnolt::testing;

namespace {

constexpr const char* kFloorEnv = "VARNOLT_FLOOR_WINDOW";
constexpr const char* kTextEnv = "VARNOLT_FLOOR_TEXT";

class EmptyClient final : public varnolt::shell::Client {
public:
    explicit EmptyClient(bool text) : text_(text) {}
    void frame(const varnolt::shell::FrameInput&) override {
        if (!text_) return;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("floor", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::TextUnformatted("floor");
        ImGui::End();
    }

private:
    bool text_;
};

int floor_window(const std::string& renderer, bool text) {
    varnolt::shell::WindowOptions options;
    options.title = "floor";
    options.fallback = false;  // the floor of this renderer, or none
    const auto kind =
        renderer == "opengl" ? varnolt::shell::RendererKind::OpenGl : varnolt::shell::RendererKind::Gpu;
    const varnolt::Status s =
        varnolt::shell::run(kind, options, [text](const varnolt::Waker&, const varnolt::shell::RendererStart&) {
            return std::make_unique<EmptyClient>(text);
        });
    return s ? 0 : 1;
}

// kB figures of /proc/PID/status.
std::map<std::string, long> memory_of(pid_t pid) {
    std::map<std::string, long> kb;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        for (const char* k : {"VmRSS", "RssAnon", "RssFile", "RssShmem"})
            if (line.rfind(std::string(k) + ":", 0) == 0) kb[k] = std::atol(line.c_str() + std::string(k).size() + 1);
    }
    return kb;
}

std::optional<std::map<std::string, long>> one_run(X11Driver& x, const std::string& exe,
                                                   const std::vector<std::string>& env, const std::string& title) {
    Launched p = launch(exe, env);
    if (p.pid <= 0) return std::nullopt;
    std::optional<std::map<std::string, long>> kb;
    if (auto w = x.find_window(p.pid, title, seconds(30))) {
        const auto end = steady_clock::now() + seconds(30);
        while (steady_clock::now() < end) {
            if (auto px = x.pixel(*w, 500, 320); px && *px != 0) break;
            std::this_thread::sleep_for(milliseconds(5));
        }
        std::this_thread::sleep_for(seconds(2));  // idle: whatever start-up left behind settles
        kb = memory_of(p.pid);
        x.request_close(*w);
    }
    wait_exit(p.pid, seconds(30));
    ::close(p.stderr_fd);
    return kb;
}

double mb(long kb) { return kb / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
    if (const char* r = std::getenv(kFloorEnv)) return floor_window(r, std::getenv(kTextEnv) != nullptr);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    X11Driver x;
    if (!x.ok()) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-floor-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* renderer : {"opengl", "gpu"}) {
        std::ofstream(dir / "settings.toml") << "renderer = \"" << renderer << "\"\n";
        std::vector<std::map<std::string, long>> floors, text_floors, ours;
        for (int i = 0; i < runs; ++i) {
            if (auto f = one_run(x, self, {std::string(kFloorEnv) + "=" + renderer}, "floor")) floors.push_back(*f);
            if (auto f = one_run(x, self, {std::string(kFloorEnv) + "=" + renderer, std::string(kTextEnv) + "=1"},
                                 "floor"))
                text_floors.push_back(*f);
            if (auto o = one_run(x, VARNOLT_EXE, {"VARNOLT_DATA_DIR=" + dir.string(), "ASAN_OPTIONS=detect_leaks=0"},
                                 "varnolt"))
                ours.push_back(*o);
        }
        auto show = [&](const char* what, std::vector<std::map<std::string, long>>& v) {
            if (v.empty()) {
                std::printf("%-7s %-10s no window seen\n", renderer, what);
                return 0.0;
            }
            std::sort(v.begin(), v.end(), [](auto& a, auto& b) { return a["VmRSS"] < b["VmRSS"]; });
            auto& m = v[v.size() / 2];
            std::printf(
                "%-7s %-10s RSS median %.1f MB (min %.1f, max %.1f; %zu runs): anon %.1f, file %.1f, shmem %.1f\n",
                renderer, what, mb(m["VmRSS"]), mb(v.front()["VmRSS"]), mb(v.back()["VmRSS"]), v.size(),
                mb(m["RssAnon"]), mb(m["RssFile"]), mb(m["RssShmem"]));
            return mb(m["VmRSS"]);
        };
        const double f = show("floor", floors);
        const double t = show("text floor", text_floors);
        const double o = show("ours", ours);
        if (f > 0 && o > 0) std::printf("%-7s ours - floor = %.1f MB, ours / floor = %.2f\n", renderer, o - f, o / f);
        if (t > 0 && o > 0) std::printf("%-7s ours - text floor = %.1f MB\n", renderer, o - t);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
