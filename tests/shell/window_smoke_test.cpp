// The real program under the X server the suite runs with: a window titled
// "varnolt" appears with each renderer and a close request ends it with
// status 0; a renderer that cannot start gives way to the other one, with
// the reason in the status line and the setting left as it was; only when
// none starts does the program end with status 1. A renderer whose device
// is lost while the program runs hands the window to the other one. At 192 DPI the interface
// is drawn at twice the size.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/file.h"
#include "x11_driver.h"

namespace varnolt::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct DataDir {
    fs::path path;
    explicit DataDir(const std::string& settings) {
        path = fs::temp_directory_path() / ("varnolt-smoke-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
        if (!settings.empty()) std::ofstream(path / "settings.toml") << settings;
    }
    ~DataDir() { fs::remove_all(path); }
    std::string env() const { return "VARNOLT_DATA_DIR=" + path.string(); }
};

// Mesa's drivers keep allocations until exit; leak reports from them are not ours.
const std::string kAsan = "ASAN_OPTIONS=detect_leaks=0";

class WindowSmoke : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowSmoke, OpensAndClosesCleanly) {
    X11Driver x;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    DataDir dir(GetParam());
    std::ofstream(dir.path / "connections.toml") << "name = 'R'\n[[connections]\n";
    const std::string before = *read_file(dir.path / "connections.toml");
    Launched p = launch(VARNOLT_EXE, {dir.env(), kAsan});
    ASSERT_GT(p.pid, 0);
    auto w = x.find_window(p.pid, "varnolt", 60s);
    ASSERT_TRUE(w.has_value()) << read_all(p.stderr_fd);
    x.request_close(*w);
    auto status = wait_exit(p.pid, 60s);
    const std::string err = read_all(p.stderr_fd);
    ASSERT_TRUE(status.has_value()) << "did not exit on close";
    EXPECT_EQ(*status, 0) << err;
    // Nothing is written at exit, not even over a file that failed to load.
    EXPECT_EQ(*read_file(dir.path / "connections.toml"), before);
    EXPECT_FALSE(fs::exists(dir.path / "settings.toml.tmp"));
    EXPECT_FALSE(fs::exists(dir.path / "connections.toml.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowSmoke, ::testing::Values("renderer = \"opengl\"\n", "", "renderer = \"gpu\"\n"));

// Renderers made to fail: no Vulkan driver to be found, and an OpenGL
// capped below the 3.0 the window asks for.
std::string no_vulkan(const DataDir& dir) { return (dir.path / "none.json").string(); }
std::vector<std::string> without_vulkan(const DataDir& dir) {
    return {"VK_ICD_FILENAMES=" + no_vulkan(dir), "VK_DRIVER_FILES=" + no_vulkan(dir)};
}
const std::string kOldOpenGl = "MESA_GL_VERSION_OVERRIDE=2.1";

// Pixels of the status line's light red (255, 128, 128) in the window.
int status_line_pixels(const Image& img) {
    int n = 0;
    for (unsigned p : img.rgb) {
        const unsigned r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
        n += r >= 0xf0 && g >= 0x70 && g <= 0x90 && b >= 0x70 && b <= 0x90;
    }
    return n;
}

struct FallbackCase {
    const char* name;
    const char* settings;
    bool break_gpu, break_opengl;
    bool lose_device = false;  // the renderer's device is lost after the first frame
};

class WindowFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(WindowFallback, TheOtherRendererDrawsAndTheStatusLineSaysWhy) {
    X11Driver x;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    const FallbackCase& c = GetParam();
    DataDir dir(c.settings);
    std::vector<std::string> env{dir.env(), kAsan};
    if (c.break_gpu) env.insert(env.end(), {without_vulkan(dir)[0], without_vulkan(dir)[1]});
    if (c.break_opengl) env.push_back(kOldOpenGl);
    if (c.lose_device) env.push_back("VARNOLT_TEST_DEVICE_LOSS=1");
    Launched p = launch(VARNOLT_EXE, env);
    ASSERT_GT(p.pid, 0);
    auto w = x.find_window(p.pid, "varnolt", 60s);
    ASSERT_TRUE(w.has_value()) << read_all(p.stderr_fd);
    int shown = 0;
    for (auto end = std::chrono::steady_clock::now() + 30s; !shown && std::chrono::steady_clock::now() < end;) {
        // A lost device's window gives way to a new one.
        if (auto now = x.find_window(p.pid, "varnolt", 1s)) w = now;
        if (auto img = x.capture(*w)) shown = status_line_pixels(*img);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(shown, 20) << "no status line";
    // A close sent while a lost device's window gives way to the new one may
    // reach the old one: ask whichever window the program has now, again,
    // until it ends.
    std::optional<int> status;
    for (auto end = std::chrono::steady_clock::now() + 60s; !status && std::chrono::steady_clock::now() < end;) {
        if (auto now = x.find_window(p.pid, "varnolt", 1s)) w = now;
        x.request_close(*w);
        for (int i = 0; i < 100 && !status; ++i) {
            int raw = 0;
            if (::waitpid(p.pid, &raw, WNOHANG) == p.pid)
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            else
                std::this_thread::sleep_for(20ms);
        }
    }
    if (!status) wait_exit(p.pid, 0ms);  // ends it
    const std::string err = read_all(p.stderr_fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << err;
    // The choice stays the user's: nothing was written.
    if (c.settings[0])
        EXPECT_EQ(*read_file(dir.path / "settings.toml"), c.settings);
    else
        EXPECT_FALSE(fs::exists(dir.path / "settings.toml"));
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, WindowFallback,
    ::testing::Values(FallbackCase{"GpuByDefault", "", true, false},
                      FallbackCase{"GpuChosen", "renderer = \"gpu\"\n", true, false},
                      FallbackCase{"OpenGlChosen", "renderer = \"opengl\"\n", false, true},
                      FallbackCase{"GpuLostWhileRunning", "", false, false, true},
                      FallbackCase{"OpenGlLostWhileRunning", "renderer = \"opengl\"\n", false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowSmokeFailure, NoRendererStartsExitsWithOneNamingBoth) {
    X11Driver x;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    DataDir dir("");
    std::vector<std::string> env{dir.env(), kAsan, kOldOpenGl};
    for (const std::string& e : without_vulkan(dir)) env.push_back(e);
    Launched p = launch(VARNOLT_EXE, env);
    ASSERT_GT(p.pid, 0);
    auto status = wait_exit(p.pid, 60s);
    const std::string err = read_all(p.stderr_fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("Окно программы не открылось"), std::string::npos) << err;
    EXPECT_NE(err.find("Vulkan: "), std::string::npos) << err;
    EXPECT_NE(err.find("OpenGL: "), std::string::npos) << err;
}

TEST(WindowSmokeFailure, NoDisplayExitsWithOne) {
    DataDir dir("renderer = \"opengl\"\n");
    Launched p = launch(VARNOLT_EXE, {dir.env(), kAsan, "DISPLAY=:4242", "WAYLAND_DISPLAY="});
    auto status = wait_exit(p.pid, 60s);
    const std::string err = read_all(p.stderr_fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("Окно программы не открылось"), std::string::npos) << err;
}

// The height of the menu bar's text: the rows of the bar (the colour at its
// right end, where nothing is drawn) that hold a light pixel in its left half.
int menu_text_height(const Image& img) {
    const unsigned bar = img.at(img.width - 3, 3);
    int first = -1, last = -1;
    for (int y = 0; y < img.height && img.at(img.width - 3, y) == bar; ++y)
        for (int x = 0; x < img.width / 2; ++x) {
            const unsigned p = img.at(x, y);
            if ((p >> 16) > 0xa0 && ((p >> 8) & 0xff) > 0xa0 && (p & 0xff) > 0xa0) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    return first < 0 ? 0 : last - first + 1;
}

TEST(WindowScale, At192DpiTheMenuTextIsTwiceAsTall) {
    PrivateXServer server;
    if (!server.ok()) GTEST_SKIP() << "no Xvfb";
    X11Driver x(server.name().c_str());
    ASSERT_TRUE(x.ok());
    const auto text_height = [&](const std::string& resources) {
        x.set_resources(resources);
        DataDir dir("renderer = \"opengl\"\n");
        Launched p = launch(VARNOLT_EXE, {dir.env(), kAsan, "DISPLAY=" + server.name()});
        int height = 0, width = 0;
        if (auto w = x.find_window(p.pid, "varnolt", 60s)) {
            for (auto end = std::chrono::steady_clock::now() + 30s; !height && std::chrono::steady_clock::now() < end;) {
                if (auto img = x.capture(*w)) {
                    height = menu_text_height(*img);
                    width = img->width;
                }
                std::this_thread::sleep_for(100ms);
            }
            x.request_close(*w);
        }
        EXPECT_EQ(wait_exit(p.pid, 60s), 0) << read_all(p.stderr_fd);
        return std::make_pair(height, width);
    };
    const auto [normal, normal_width] = text_height("");
    const auto [doubled, doubled_width] = text_height("Xft.dpi:\t192\n");
    ASSERT_GT(normal, 5);
    EXPECT_GE(doubled, normal * 1.8) << normal << " px at 96 DPI, " << doubled << " px at 192";
    // The window is made twice as large too: the layout fits as before.
    EXPECT_EQ(doubled_width, 2 * normal_width);
}

}  // namespace
}  // namespace varnolt::testing
