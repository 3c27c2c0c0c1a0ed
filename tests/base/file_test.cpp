// Whole-file reading: a missing file is told apart from one that cannot be read.
#include "base/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace varnolt {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, MissingIsNoFileAndEverythingElseKeepsItsError) {
    const fs::path dir = fs::temp_directory_path() / ("varnolt-base-file-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "text", std::ios::binary) << "a = 1\n";
    std::error_code no_links;  // Windows lets only some accounts make links
    fs::create_symlink(dir / "gone", dir / "dangling", no_links);

    auto present = read_file_if_exists(dir / "text");
    ASSERT_TRUE(present.ok());
    EXPECT_EQ(*present, std::optional<std::string>("a = 1\n"));

    for (const fs::path& p : {dir / "absent", dir / "absent" / "deeper"}) {
        auto r = read_file_if_exists(p);
        ASSERT_TRUE(r.ok()) << p;
        EXPECT_FALSE(r->has_value()) << p;
        EXPECT_FALSE(read_file(p).ok()) << p;  // plain read_file still fails
    }
    // A folder and a link to nothing are not "missing": replacing them on the
    // next save could lose something.
    for (const fs::path& p : {dir / "folder", dir / "dangling"}) {
        if (no_links && p.filename() == "dangling") continue;
        auto r = read_file_if_exists(p);
        EXPECT_FALSE(r.ok()) << p;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace varnolt
