// Remote names made safe as local names, free "(n)" names, remote paths and
// transfer labels.
#include "sftp/names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "sshd_fixture.h"

namespace varnolt::sftp {
namespace {

// Each case pairs a remote name with what sanitize_local_name must return, or nullopt when no
// usable name is left. Traced: "x." loses its trailing dot and becomes "x"; "trail . . " loses all
// trailing blanks and dots and becomes "trail"; "...", " " and "" lose everything and give
// nullopt. A device name such as aux, con, NUL, com or lpt plus one digit (0 included, and
// superscript digits too) gets a leading "_", even before an extension or trailing blanks.
// "com10", "console" and "COM´" stay as they are.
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
        {"com0", "_com0"},
        {"LPT0.txt", "_LPT0.txt"},
        {"CON .txt", "_CON .txt"},  // Windows drops the blanks before the dot
        {"com4  .log", "_com4  .log"},
        {"COM\xc2\xb9", "_COM\xc2\xb9"},          // COM¹
        {"lpt\xc2\xb3.txt", "_lpt\xc2\xb3.txt"},  // lpt³
        {"COM\xc2\xb4", "COM\xc2\xb4"},           // ´ is no digit
        {"console", "console"},
        {"aux.", "_aux"},
        {".bashrc", ".bashrc"},
    };
    // Streaming the remote name into the failure message makes a failing case name itself. Because
    // EXPECT_EQ does not stop the loop, all cases are checked in one run.
    for (const Case& c : cases) EXPECT_EQ(sanitize_local_name(c.remote), c.local) << c.remote;
}

// numbered_name puts " (n)" before the last extension only, so "a.tar.gz" becomes "a.tar (1).gz".
// A leading dot does not start an extension, giving ".bashrc (1)". A trailing dot counts as an
// empty extension, so "x.y." becomes "x.y (3).".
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

// free_local_name treats a name as taken when it is on disk or already in `taken`, and adds each
// name it returns to `taken`. That is why repeated calls with one set never hand out the same name
// twice.
TEST(SftpNames, FreeLocalNamesSkipWhatIsOnDiskAndWhatIsPlanned) {
    test::TempDir dir;
    for (const char* name : {"report.txt", "report (1).txt", "notes"}) std::ofstream(dir.path() / name) << "x";
    // A dangling link still holds its name even though nothing exists behind it, so "dangling"
    // must give "dangling (1)".
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");

    std::set<std::string> taken;
    // "report.txt" and "report (1).txt" are both on disk, so the search goes on to number 2.
    EXPECT_EQ(free_local_name(dir.path(), "report.txt", taken), "report (2).txt");
    EXPECT_EQ(free_local_name(dir.path(), "notes", taken), "notes (1)");
    EXPECT_EQ(free_local_name(dir.path(), "dangling", taken), "dangling (1)");
    // Two items of one download with the same safe name get two names, and
    // names differing only in case are one name on Windows.
    EXPECT_EQ(free_local_name(dir.path(), "new.txt", taken), "new.txt");
    EXPECT_EQ(free_local_name(dir.path(), "new.txt", taken), "new (1).txt");
    // "NEW.txt" collides without regard to case with the planned "new.txt" and "new (1).txt", so
    // the first free number is 2.
    EXPECT_EQ(free_local_name(dir.path(), "NEW.txt", taken), "NEW (2).txt");
    // Inside a folder that is only planned, nothing is on disk to look at.
    std::set<std::string> fresh;
    // Passing false skips the disk check. "notes" exists on disk, yet with an empty set it comes
    // back unchanged.
    EXPECT_EQ(free_local_name(dir.path(), "notes", fresh, false), "notes");
}

// temp_name gives a hidden ".<name>.<16 hex digits>.part". The number fills the hex field, so
// 0x1234 appears zero-padded, and different numbers give different names.
TEST(SftpNames, TemporaryNamesAreHiddenShortAndUnique) {
    EXPECT_EQ(temp_name("report.txt", 0x1234), ".report.txt.0000000000001234.part");
    EXPECT_NE(temp_name("a", 1), temp_name("a", 2));
    // Cut at a character boundary, so the whole fits any file system.
    const std::string long_name = std::string(63, 'x') + "я" + std::string(300, 'y');
    // The 63 x's are kept. The two-byte "я" would not fit in what remains, so it is dropped whole
    // along with everything after it, and the suffix is appended unchanged.
    EXPECT_EQ(temp_name(long_name, 0), "." + std::string(63, 'x') + ".0000000000000000.part");
}

// windows_long_path adds "\\?\" only to long absolute paths. Short paths, relative paths and paths
// already in that form come back unchanged. A UNC path becomes "\\?\UNC\" with its own leading
// backslashes dropped. Forward slashes turn into backslashes, and "." and ".." are resolved first,
// because the extended form passes the path on without that processing.
TEST(SftpNames, LongWindowsPathsTakeTheExtendedForm) {
    const std::string deep = "C:\\Users\\u\\Downloads\\" + std::string(250, 'd');
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\short\\path.txt", "C:\\short\\path.txt"},
        {deep, "\\\\?\\" + deep},
        {"C:/Users/u/" + std::string(260, 'f'), "\\\\?\\C:\\Users\\u\\" + std::string(260, 'f')},
        {"\\\\server\\share\\" + std::string(260, 's'), "\\\\?\\UNC\\server\\share\\" + std::string(260, 's')},
        {"\\\\?\\" + deep, "\\\\?\\" + deep},  // already in that form
        {"relative\\" + std::string(300, 'r'), "relative\\" + std::string(300, 'r')},
        {"C:\\a\\.\\b\\..\\" + std::string(260, 'c'), "\\\\?\\C:\\a\\" + std::string(260, 'c')},
    };
    for (const auto& [path, form] : cases) EXPECT_EQ(windows_long_path(path), form) << path;
}

// join_remote adds a "/" only when the folder does not already end with one. remote_parent of a
// top-level folder, and of "/" itself, is "/". transfer_label appends the count of the other items
// when there are several. valid_utf8 replaces a bad byte with U+FFFD (EF BF BD). local_path and
// local_name_text round-trip a UTF-8 name.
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
