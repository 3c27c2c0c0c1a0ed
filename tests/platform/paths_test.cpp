// Paths meet text (connections.toml, the editor's fields, messages) only as
// UTF-8. A key under a folder named in Cyrillic must reach the file system
// by that name, and come back from it as the same text.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/file.h"
#include "base/path_text.h"
#include "config/connections.h"
#include "connections/editor.h"
#include "shell/builtin_fonts.h"
#include "ssh/auth_keys.h"
#include "term/fonts.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;

const char* const kNames[] = {"Иван", "ключи пользователя", "日本語", "emoji 🔑", "Zoë-ß"};

class Utf8Paths : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        root_ = fs::temp_directory_path() / ("varnolt-paths-" + std::to_string(rd()));
        fs::create_directories(root_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // root/<name>/.ssh, made through the UTF-8 text of its name.
    fs::path folder(const std::string& name) {
        const fs::path dir = root_ / path_from_utf8(name) / ".ssh";
        fs::create_directories(dir);
        return dir;
    }
    fs::path root_;
};

TEST_F(Utf8Paths, TextSurvivesTheTripThroughTheFileSystem) {
    for (const std::string name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
        const fs::path dir = folder(name);
        // The folder listed by the system carries exactly that name.
        bool found = false;
        for (const auto& e : fs::directory_iterator(root_)) found = found || path_to_utf8(e.path().filename()) == name;
        EXPECT_TRUE(found);

        const fs::path file = dir / "connections.toml";
        ASSERT_TRUE(replace_file(file, name).ok());
        auto back = read_file(file);
        ASSERT_TRUE(back.ok()) << back.error().chain();
        EXPECT_EQ(*back, name);
        const std::string shown = display_path(file);
        EXPECT_NE(shown.find(name), std::string::npos) << shown;
        EXPECT_EQ(shown, path_to_utf8(file));
    }
}

// The key path is text in connections.toml: saved and loaded unchanged, then
// used to find the dialog's folder and to load the key.
TEST_F(Utf8Paths, KeyPathTextReachesTheKey) {
    ssh_key generated = nullptr;
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &generated), SSH_OK);
    char* pem = nullptr;
    ASSERT_EQ(ssh_pki_export_privkey_base64(generated, nullptr, nullptr, nullptr, &pem), SSH_OK);
    const std::string key_text = pem;
    ssh_string_free_char(pem);
    ssh_key_free(generated);

    for (const std::string name : kNames) {
        SCOPED_TRACE(name);
        const fs::path dir = folder(name);
        const fs::path key = dir / "id_ed25519";
        ASSERT_TRUE(replace_file(key, key_text).ok());
        const std::string key_path = path_to_utf8(key);

        Folder tree = default_tree();
        tree.connections.push_back(Connection{.name = "c", .host = "h", .user = "u", .key_path = key_path});
        const fs::path toml = root_ / "connections.toml";
        ASSERT_TRUE(save_connections(toml, tree).ok());
        auto bytes = read_file(toml);
        ASSERT_TRUE(bytes.ok());
        EXPECT_NE(bytes->find(name), std::string::npos);  // stored as UTF-8
        auto loaded = load_connections(toml);
        ASSERT_TRUE(loaded.ok()) << loaded.error().chain();
        ASSERT_TRUE(loaded->has_value());
        const std::string stored = (*loaded)->connections.at(0).key_path;
        EXPECT_EQ(stored, key_path);

        EXPECT_EQ(key_dialog_start_folder(" " + stored + " ", std::nullopt), dir);
        const auto candidates = ssh::key_candidates(stored, false, std::nullopt);
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(candidates[0], key);
        const ssh::LoadedKey k = ssh::load_private_key(candidates[0], nullptr);
        EXPECT_EQ(k.status, ssh::LoadedKey::Status::loaded) << k.error;
        // With no key path, the profile's .ssh folder is scanned.
        EXPECT_EQ(ssh::key_candidates("", true, dir.parent_path()), std::vector<fs::path>{key});
    }
}

TEST_F(Utf8Paths, FontFileByItsPathText) {
    const fs::path dir = folder("Шрифты");
    const fs::path font = dir / "Hack-Regular.ttf";
    const auto hack = shell::hack_regular_ttf();
    ASSERT_TRUE(replace_file(font, std::string_view(reinterpret_cast<const char*>(hack.data()), hack.size())).ok());
    auto bytes = term::load_font_file(path_to_utf8(font));
    EXPECT_TRUE(bytes.ok()) << bytes.error().chain();
    auto missing = term::load_font_file(path_to_utf8(dir / path_from_utf8("нет.ttf")));
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().chain().find("нет.ttf"), std::string::npos) << missing.error().chain();
}

}  // namespace
}  // namespace varnolt
