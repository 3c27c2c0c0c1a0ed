/*
 * Tests load_startup_state over a data folder and a roaming folder. With no files it gives
 * defaults. When the data folder has no connections, files are copied from roaming with a status
 * message. No copy is made when the data folder has its own connections or is the roaming folder.
 * A parse failure yields the default tree and an error message.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

struct Dirs {
    fs::path root, data, roaming;
    Dirs() {
        root = fs::temp_directory_path() / ("varnolt-startup-" + std::to_string(::getpid()));
        fs::remove_all(root);
        data = root / "data";
        roaming = root / "roaming" / "varnolt";
        fs::create_directories(data);
        fs::create_directories(roaming);
    }
    ~Dirs() { fs::remove_all(root); }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // it is loaded.
    static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
};

// The non-ASCII name shows that the text survives both the copy and the parse.
const char* kTree = "name = 'Старое'\n[[connections]]\nname = 'a'\nhost = 'h'\nuser = 'u'\n";

TEST(Startup, NoFilesGivesDefaultsAndNoMessage) {
    Dirs d;
    StartupState st = load_startup_state(d.data, d.roaming);
    EXPECT_EQ(st.tree, default_tree());
    EXPECT_EQ(st.settings, Settings{});
    EXPECT_FALSE(st.vault_params.has_value());
    EXPECT_EQ(st.status, "");
}

TEST(Startup, MigrationCopiesPresentFilesInOrderAndKeepsOriginals) {
    Dirs d;
    Dirs::put(d.roaming / "connections.toml", kTree);
    Dirs::put(d.roaming / "settings.toml", "font_size = 20");
    StartupState st = load_startup_state(d.data, d.roaming);
    // Only files that exist are listed, connections before settings; vault.toml is neither listed
    // nor created.
    EXPECT_EQ(st.status, "Файлы connections.toml, settings.toml скопированы из " + d.roaming.string() + " в " +
                             d.data.string() +
                             ". Старые копии остались на месте, удали их, когда убедишься, что всё работает.");
    EXPECT_EQ(st.tree.name, "Старое");
    EXPECT_EQ(st.settings.font_size, 20.0f);
    EXPECT_FALSE(fs::exists(d.data / "vault.toml"));
    EXPECT_TRUE(fs::exists(d.roaming / "connections.toml"));
    EXPECT_TRUE(fs::exists(d.roaming / "settings.toml"));
}

TEST(Startup, NoMigrationWhenDataDirHasConnectionsOrIsTheRoamingFolder) {
    {
        Dirs d;
        Dirs::put(d.roaming / "connections.toml", kTree);
        Dirs::put(d.roaming / "settings.toml", "font_size = 20");
        Dirs::put(d.data / "connections.toml", "name = 'Здесь'");
        StartupState st = load_startup_state(d.data, d.roaming);
        EXPECT_EQ(st.status, "");
        EXPECT_EQ(st.tree.name, "Здесь");
        EXPECT_FALSE(fs::exists(d.data / "settings.toml"));
    }
    {
        Dirs d;
        Dirs::put(d.roaming / "connections.toml", kTree);
        // The path is spelled with "." and a trailing separator but names the roaming folder, so
        // the two must be recognised as the same folder.
        StartupState st = load_startup_state(d.roaming / "." / "", d.roaming);
        EXPECT_EQ(st.status, "");
    }
}

// The broken file sits in roaming, yet the message names the data copy. So the copy is made first,
// its parse fails, and the error replaces the migration message.
TEST(Startup, MalformedTreeGivesDefaultTreeMessageAndWinsOverMigration) {
    Dirs d;
    Dirs::put(d.roaming / "connections.toml", "name = 'R'\n[[connections]\n");
    StartupState st = load_startup_state(d.data, d.roaming);
    const std::string prefix =
        "Не удалось загрузить подключения: разбор " + (d.data / "connections.toml").string() + ": ";
    EXPECT_EQ(st.status.rfind(prefix, 0), 0u) << st.status;
    EXPECT_GT(st.status.size(), prefix.size());
    EXPECT_EQ(st.tree, default_tree());
    // Start-up never writes the file it could not read.
    EXPECT_EQ(*read_file(d.data / "connections.toml"), "name = 'R'\n[[connections]\n");
}

}  // namespace
}  // namespace varnolt
