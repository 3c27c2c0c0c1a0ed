/*
 * Tests resolve_data_dir's order of choices. An environment value is taken as given, even when
 * empty. Otherwise the executable's folder is used if it is writable, then the roaming folder,
 * then a relative "varnolt" folder. The last test runs the real data_dir() in a separate process
 * from a copied binary. Every test works in its own temporary folder.
 */
#include "app/data_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace varnolt {
namespace {

namespace fs = std::filesystem;

// The tag and pid keep tests and concurrent processes apart; leftovers from an earlier run with
// the same pid are removed first.
struct TempDir {
    fs::path path;
    explicit TempDir(const char* tag) {
        path = fs::temp_directory_path() / ("varnolt-dd-" + std::string(tag) + "-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A file with this prefix means a write probe was left behind. A missing folder sets ec and gives
// false.
bool has_write_test_file(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(".varnolt-write-test-", 0) == 0) return true;
    return false;
}

TEST(DataDirResolve, EnvironmentValueIsTakenAsGiven) {
    TempDir t("env");
    const fs::path wanted = t.path / "not" / "yet" / "there";
    // Fields in order: environment value, executable path, roaming folder. The value wins even
    // though the folder does not exist yet, and the roaming folder is never created.
    DataDirInputs in{wanted.string(), t.path / "bin" / "varnolt", t.path / "roaming"};
    EXPECT_EQ(resolve_data_dir(in), wanted);
    EXPECT_TRUE(fs::is_directory(wanted));
    EXPECT_FALSE(fs::exists(t.path / "roaming"));

    // An empty value: the files resolve against the working directory.
    in.env_value = "";
    // An empty value gives an empty path, and appending a file name to it yields a bare relative
    // name.
    EXPECT_EQ(resolve_data_dir(in), fs::path());
    EXPECT_EQ(fs::path() / "settings.toml", fs::path("settings.toml"));
}

TEST(DataDirResolve, WritableExecutableFolderWins) {
    TempDir t("exe");
    // The executable is t.path/varnolt, so its folder is t.path, which is writable.
    DataDirInputs in{std::nullopt, t.path / "varnolt", t.path / "roaming" / "varnolt"};
    EXPECT_EQ(resolve_data_dir(in), t.path);
    EXPECT_FALSE(has_write_test_file(t.path));
    EXPECT_FALSE(fs::exists(t.path / "roaming"));
}

TEST(DataDirResolve, FallsBackToRoamingThenRelative) {
    TempDir t("fallback");
    // /proc refuses new files even to root.
    DataDirInputs in{std::nullopt, fs::path("/proc/varnolt"), t.path / "roaming" / "varnolt"};
    EXPECT_EQ(resolve_data_dir(in), t.path / "roaming" / "varnolt");
    EXPECT_TRUE(fs::is_directory(t.path / "roaming" / "varnolt"));

    in.executable.reset();
    EXPECT_EQ(resolve_data_dir(in), t.path / "roaming" / "varnolt");

    // With neither candidate left, a relative "varnolt" is created under the working directory, so
    // the test moves into t.path and back afterwards.
    in.roaming.reset();
    const fs::path cwd = fs::current_path();
    fs::current_path(t.path);
    EXPECT_EQ(resolve_data_dir(in), fs::path("varnolt"));
    EXPECT_TRUE(fs::is_directory(t.path / "varnolt"));
    fs::current_path(cwd);
}

#ifndef _WIN32  // under Wine the real executable is checked by tests/windows/program_test.sh
// Runs the command through the shell, joining output read in 4096-byte chunks, and strips trailing
// newlines so the result compares equal to a path.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    std::array<char, 4096> buf;
    while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
    ::pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The real program's first use, from a copy of a small binary: the write test
// happens next to the executable and leaves nothing behind.
TEST(DataDirProcess, ExecutableFolderAndReadOnlyFolder) {
    TempDir t("proc");
    fs::create_directories(t.path / "bin");
    // The copied binary is the one named by PRINT_DATA_DIR.
    fs::copy_file(PRINT_DATA_DIR, t.path / "bin" / "varnolt");
    fs::permissions(t.path, fs::perms::all);
    // env -u removes VARNOLT_DATA_DIR so the environment step is skipped. XDG_CONFIG_HOME moves
    // the roaming folder into t.path/cfg, as the second run's expected cfg/varnolt shows.
    const std::string env = "env -u VARNOLT_DATA_DIR XDG_CONFIG_HOME=" + (t.path / "cfg").string() + " ";
    EXPECT_EQ(run(env + (t.path / "bin" / "varnolt").string()), (t.path / "bin").string());
    EXPECT_FALSE(has_write_test_file(t.path / "bin"));
    EXPECT_FALSE(fs::exists(t.path / "cfg"));

    // A folder the user cannot write to; root can write anywhere, so it runs
    // the copy as an unprivileged user.
    fs::permissions(t.path / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // As root, bin keeps owner write, but setpriv runs the copy as nobody, who cannot write there.
    // Otherwise the owner's own write bit is removed.
    std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    if (::geteuid() != 0) fs::permissions(t.path / "bin", fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_directories(t.path / "cfg");
    fs::permissions(t.path / "cfg", fs::perms::all);
    EXPECT_EQ(run(env + as_user + (t.path / "bin" / "varnolt").string()), (t.path / "cfg" / "varnolt").string());
    EXPECT_TRUE(fs::is_directory(t.path / "cfg" / "varnolt"));
    EXPECT_FALSE(has_write_test_file(t.path / "bin"));
    // Write permission is restored so TempDir can remove bin.
    fs::permissions(t.path / "bin", fs::perms::all);
}

#endif

}  // namespace
}  // namespace varnolt
