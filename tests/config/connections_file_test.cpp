// A connections.toml that failed to load is kept aside before the first
// save replaces it, and an earlier kept copy is never overwritten.
#include "config/connections_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Each test gets a fresh folder named by process id and test name; day_ is passed to save so the
// kept copy's name is predictable.
class BrokenFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("varnolt-broken-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path file() const { return dir_ / "connections.toml"; }
    std::string read(const fs::path& p) const {
        auto r = read_file(p);
        return r ? *r : "<missing>";
    }
    // One connection whose name differs per save, so a reload shows which save wrote the file.
    static Folder tree(const char* name) { return Folder{"Подключения", {}, {{name, "h", 22, "u", "", "", ""}}}; }

    fs::path dir_;
    // A fixed instant; only its day appears in the kept copy's name, the time of day does not.
    const system_clock::time_point day_ = sys_days{2024y / May / 1d} + 15h + 30min;
};

TEST_F(BrokenFile, KeptOnceBeforeTheFirstSaveUnderAFreeName) {
    // The table header lacks its closing bracket, so this is not valid TOML and stands for a file
    // that failed to load.
    const std::string broken = "name = \"Подключения\"\n[[connections]\nname = \"мой сервер\"\n";
    std::ofstream(file(), std::ios::binary) << broken;
    // An existing copy under the plain day name makes save pick the next free name, ending in -2.
    std::ofstream(dir_ / "connections.toml.broken-2024-05-01", std::ios::binary) << "an earlier copy";

    ConnectionsFile f(file());
    // Without this call save replaces the file and keeps nothing, as the next test shows.
    f.load_failed();
    auto first = f.save(tree("a"), day_);
    ASSERT_TRUE(first.ok()) << first.error().chain();
    ASSERT_TRUE(first->has_value());
    // save returns an optional path, set only on the save that kept a copy.
    EXPECT_EQ(**first, dir_ / "connections.toml.broken-2024-05-01-2");
    EXPECT_EQ(read(**first), broken);
    EXPECT_EQ(read(dir_ / "connections.toml.broken-2024-05-01"), "an earlier copy");
    // The kept copy has the broken bytes, the earlier copy is untouched, and connections.toml now
    // holds the saved tree.
    EXPECT_EQ(*load_connections(file()).value(), tree("a"));

    // After one successful keep, later saves keep nothing, so no -3 copy appears.
    auto second = f.save(tree("b"), day_);  // the file is ours now
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());
    EXPECT_FALSE(fs::exists(dir_ / "connections.toml.broken-2024-05-01-3"));
    EXPECT_EQ(kept_broken_notice(**first),
              "connections.toml не загрузился при запуске; прежний файл сохранён как " + (**first).string());
}

TEST_F(BrokenFile, NothingIsKeptWithoutAFailedLoadOrWithoutAFile) {
    std::ofstream(file()) << "whatever";
    ConnectionsFile loaded(file());
    auto r = loaded.save(tree("a"), day_);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());

    // A failed load with the file already gone keeps nothing; only the newly written
    // connections.toml is left in the folder.
    fs::remove(file());  // failed to load, then removed by hand before the first save
    ConnectionsFile gone(file());
    gone.load_failed();
    r = gone.save(tree("b"), day_);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(BrokenFile, AFailedCopyStopsTheSave) {
    // A folder in place of the file cannot be copied; nothing is written and
    // the next save tries again.
    fs::create_directories(file() / "inside");
    ConnectionsFile f(file());
    f.load_failed();
    auto r = f.save(tree("a"), day_);
    // A folder cannot be copied, so save fails and its error names the source and the target with
    // the day suffix.
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().chain().starts_with("не удалось сохранить копию " + file().string() + " как " +
                                              file().string() + ".broken-2024-05-01: "))
        << r.error().chain();
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    // The folder is left as it was and the keep stays pending, so the next save tries the copy
    // again.
    EXPECT_TRUE(f.keeps_before_save());
}

}  // namespace
}  // namespace varnolt
