// The operating-system services every platform provides: this program's own
// path, the write test, the known folders and path comparison.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "base/path_text.h"

namespace varnolt::platform {
namespace {

namespace fs = std::filesystem;

// executable_path must resolve to the running test binary itself, so its stem is the test target's
// name.
TEST(Platform, ExecutablePathIsThisProgram) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(fs::is_regular_file(*exe));
    EXPECT_EQ(path_to_utf8(exe->stem()), "test_platform");
}

TEST(Platform, WriteTestLeavesNothingBehind) {
    std::random_device rd;
    // A Cyrillic folder name checks that the write probe works through UTF-8 path text.
    const fs::path dir = fs::temp_directory_path() / path_from_utf8("varnolt-запись-" + std::to_string(rd()));
    fs::create_directories(dir);
    EXPECT_TRUE(directory_is_writable(dir));
    // The probe must remove whatever it created, and a folder that does not exist is reported as
    // not writable.
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_FALSE(directory_is_writable(dir / "missing"));
    fs::remove_all(dir);
}

TEST(Platform, KnownFoldersAreAbsoluteAndNamed) {
    const auto roaming = roaming_data_folder();
    ASSERT_TRUE(roaming.has_value());
    EXPECT_TRUE(roaming->is_absolute());
    // The roaming data folder already ends in the program's own subfolder, varnolt.
    EXPECT_EQ(roaming->filename(), fs::path("varnolt"));
    const auto profile = profile_folder();
    ASSERT_TRUE(profile.has_value());
    EXPECT_TRUE(profile->is_absolute());
    EXPECT_TRUE(fs::is_directory(*profile));
    // A downloads folder may be absent; only when one is returned must it be absolute.
    if (const auto downloads = downloads_folder()) {
        EXPECT_TRUE(downloads->is_absolute());
    }
}

TEST(Platform, SamePathComparesComponents) {
#ifdef _WIN32
    // Only Windows folds case when comparing paths, so the rows that differ in case are expected
    // equal only there.
    constexpr bool kFoldsCase = true;
#else
    constexpr bool kFoldsCase = false;
#endif
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/a/b/varnolt", "/a/b/varnolt", true},
        {"/a/b/varnolt/", "/a/b/varnolt", true},
        {"/a/b/varnolt", "/a/b", false},
        {"/a/b/varnolt", "/a/c/varnolt", false},
        {"/a/Иван/varnolt", "/a/ИВАН/varnolt", kFoldsCase},
        {"/a/B/Varnolt", "/a/b/varnolt", kFoldsCase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " | " + c.b);
        // Every pair is checked in both orders, so same_path must be symmetric. A trailing
        // separator makes no difference.
        EXPECT_EQ(same_path(path_from_utf8(c.a), path_from_utf8(c.b)), c.same);
        EXPECT_EQ(same_path(path_from_utf8(c.b), path_from_utf8(c.a)), c.same);
    }
}

}  // namespace
}  // namespace varnolt::platform
