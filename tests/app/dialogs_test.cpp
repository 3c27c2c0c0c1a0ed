// The Linux file dialog through a stand-in "zenity" on PATH that records its
// arguments: no shell in between, cancel gives no choice.
#include "platform/dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace varnolt::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder placed first on PATH, so a "zenity" written there by script() is
// found before any installed one; TearDown restores PATH and removes the folder.
class FakeZenity : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time from sharing a
        // folder.
        dir_ = fs::temp_directory_path() / ("varnolt-zenity-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // If PATH is unset, getenv gives null; the empty string stands in for it, so TearDown sets
        // PATH to empty rather than unsetting it.
        old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", old_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    void script(const std::string& body) {
        const fs::path p = dir_ / "zenity";
        // Before running body, the script writes each argument on its own line into the args file;
        // quoting "$@" keeps every argument whole, spaces included, so a test sees the exact argv.
        std::ofstream(p) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args").string()
                         << "'\n"
                         << body << "\n";
        ::chmod(p.c_str(), 0755);
    }
    std::string args() {
        std::ifstream f(dir_ / "args");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    fs::path dir_;
    std::string old_path_;
};

TEST_F(FakeZenity, PickedFileComesBackAndArgumentsAreNotInterpreted) {
    script("echo '/home/u/.ssh/id_ed25519'");
    FileDialog d;
    // The title holds a semicolon and a command substitution; the expected arguments show them
    // passed through as written, and no "pwned" file appears because no shell ran them.
    d.title = "Выбери файл; $(touch pwned)";
    d.start_folder = fs::path("/home/u/.ssh");
    d.filters = {{"Шрифты", {"ttf", "otf"}}};
    EXPECT_EQ(open_file_dialog(d), fs::path("/home/u/.ssh/id_ed25519"));
    // start_folder becomes --filename with a trailing slash, and the filter named "Шрифты" with
    // ttf and otf becomes "Шрифты | *.ttf *.otf".
    EXPECT_EQ(args(),
              "--file-selection\n--title=Выбери файл; $(touch pwned)\n--filename=/home/u/.ssh/\n"
              "--file-filter=Шрифты | *.ttf *.otf\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(FakeZenity, CancelAndMissingProgramGiveNoChoice) {
    // exit 1 is a cancel; the next script exits 0 but prints nothing, and that must also give no
    // choice.
    script("exit 1");
    EXPECT_EQ(open_file_dialog(FileDialog{}), std::nullopt);
    script("exit 0");  // chose nothing
    EXPECT_EQ(pick_folder_dialog(FileDialog{}), std::nullopt);
    // Only the last run's arguments are kept: an empty FileDialog for a folder adds --directory
    // and no title, filename or filter.
    EXPECT_EQ(args(), "--file-selection\n--directory\n");
    fs::remove(dir_ / "zenity");
    ::setenv("PATH", dir_.c_str(), 1);
    EXPECT_EQ(open_file_dialog(FileDialog{}), std::nullopt);
}

}  // namespace
}  // namespace varnolt::platform
