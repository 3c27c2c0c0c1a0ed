// The real program under the X server the suite runs with: a window titled
// "varnolt" appears with each renderer and a close request ends it with
// status 0; a renderer that cannot start ends it with status 1 and a hint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

TEST(WindowSmokeFailure, RendererThatCannotStartExitsWithOneAndAHint) {
    X11Driver x;
    if (!x.ok()) GTEST_SKIP() << "no X display";
    DataDir dir("");
    // No Vulkan driver can be found.
    const fs::path icd = dir.path / "none.json";
    Launched p = launch(VARNOLT_EXE, {dir.env(), kAsan, "VK_ICD_FILENAMES=" + icd.string(),
                                      "VK_DRIVER_FILES=" + icd.string()});
    ASSERT_GT(p.pid, 0);
    auto status = wait_exit(p.pid, 60s);
    const std::string err = read_all(p.stderr_fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("renderer = \"opengl\""), std::string::npos) << err;
    EXPECT_NE(err.find("settings.toml"), std::string::npos) << err;
}

TEST(WindowSmokeFailure, NoDisplayExitsWithOne) {
    DataDir dir("renderer = \"opengl\"\n");
    Launched p = launch(VARNOLT_EXE, {dir.env(), kAsan, "DISPLAY=:4242", "WAYLAND_DISPLAY="});
    auto status = wait_exit(p.pid, 60s);
    const std::string err = read_all(p.stderr_fd);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1) << err;
    EXPECT_NE(err.find("renderer = \"gpu\""), std::string::npos) << err;
}

}  // namespace
}  // namespace varnolt::testing
