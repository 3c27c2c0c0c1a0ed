// Remote names made safe as local names, free "(n)" names, remote paths and
// transfer labels.
#include "sftp/names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sshd_fixture.h"

namespace varnolt::sftp {
namespace {

TEST(SftpNames, RemoteNamesBecomeSafeLocalNames) {
    struct Case {
        std::string remote;
        std::optional<std::string> local;
    };
    const Case cases[] = {
        {"report.txt", "report.txt"},
        {"a:b", "a_b"},
        {"q\"*/:<>?\\|z", "q_________z"},
        {"tab\there\x01\x1b[31m", "tab_here__[31m"},
        {"del\x7f", "del_"},
        {"c1\xc2\x80\xc2\x9f", "c1__"},    // U+0080 and U+009F
        {"bad\xff\xfeutf8", "bad__utf8"},  // bytes that are not UTF-8
        {"over\xc0\xafong", "over__ong"},  // an overlong "/"
        {"Привет мир.txt", "Привет мир.txt"},
        {"emoji 😀", "emoji 😀"},
        {"x.", "x"},
        {"trail . . ", "trail"},
        {"...", std::nullopt},
        {" ", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"", std::nullopt},
        {"aux", "_aux"},
        {"con.txt", "_con.txt"},
        {"Con.tar.gz", "_Con.tar.gz"},
        {"NUL", "_NUL"},
        {"com1", "_com1"},
        {"LPT9.log", "_LPT9.log"},
        {"com10", "com10"},
        {"com0", "com0"},
        {"console", "console"},
        {"aux.", "_aux"},
        {".bashrc", ".bashrc"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitize_local_name(c.remote), c.local) << c.remote;
}

TEST(SftpNames, NumberedNamesGoBeforeTheLastExtension) {
    struct Case {
        const char* name;
        unsigned n;
        const char* expected;
    };
    const Case cases[] = {
        {"report.txt", 2, "report (2).txt"}, {"notes", 1, "notes (1)"}, {"a.tar.gz", 1, "a.tar (1).gz"},
        {".bashrc", 1, ".bashrc (1)"},       {"x.y.", 3, "x.y (3)."},   {"dir", 12, "dir (12)"},
    };
    for (const Case& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected);
}

TEST(SftpNames, FreeLocalNamesSkipWhatIsOnDiskAndWhatIsPlanned) {
    test::TempDir dir;
    for (const char* name : {"report.txt", "report (1).txt", "notes"}) std::ofstream(dir.path() / name) << "x";
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

    std::set<std::string> planned;
    EXPECT_EQ(free_local_path(dir.path(), "report.txt", planned), dir.path() / "report (2).txt");
    EXPECT_EQ(free_local_path(dir.path(), "notes", planned), dir.path() / "notes (1)");
    EXPECT_EQ(free_local_path(dir.path(), "dangling", planned), dir.path() / "dangling (1)");
    // Two items of one download with the same safe name get two names, and
    // names differing only in case are one name on Windows.
    EXPECT_EQ(free_local_path(dir.path(), "new.txt", planned), dir.path() / "new.txt");
    EXPECT_EQ(free_local_path(dir.path(), "new.txt", planned), dir.path() / "new (1).txt");
    EXPECT_EQ(free_local_path(dir.path(), "NEW.txt", planned), dir.path() / "NEW (2).txt");
    // Inside a folder that is only planned, nothing is on disk yet.
    EXPECT_EQ(free_local_path(dir.path() / "fresh", "a", planned), dir.path() / "fresh" / "a");
}

TEST(SftpNames, RemotePathsAndLabels) {
    EXPECT_EQ(join_remote("/home/u", "f"), "/home/u/f");
    EXPECT_EQ(join_remote("/", "etc"), "/etc");
    EXPECT_EQ(join_remote("/x/", "y"), "/x/y");
    EXPECT_EQ(last_component("/home/u/report.txt"), "report.txt");
    EXPECT_EQ(last_component("plain"), "plain");
    EXPECT_EQ(remote_parent("/home/u"), "/home");
    EXPECT_EQ(remote_parent("/home"), "/");
    EXPECT_EQ(remote_parent("/"), "/");
    EXPECT_EQ(transfer_label("a.txt", 1), "a.txt");
    EXPECT_EQ(transfer_label("a.txt", 3), "a.txt и ещё 2");
    EXPECT_EQ(valid_utf8("ok\xff"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(local_name_text(local_path("имя")), "имя");
}

}  // namespace
}  // namespace varnolt::sftp
