#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file.h"

namespace varnolt {
namespace {

TEST(SettingsParse, DefaultsForEmptyDocument) {
    auto s = parse_settings("");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s, Settings{});
    EXPECT_EQ(s->renderer, "gpu");
}

TEST(SettingsParse, AcceptedValues) {
    struct Case {
        const char* text;
        Settings expected;
    };
    auto with = [](auto fn) {
        Settings s;
        fn(s);
        return s;
    };
    const Case cases[] = {
        {"font_size = 40", with([](Settings& s) { s.font_size = 32.0f; })},
        {"font_size = 2.5", with([](Settings& s) { s.font_size = 8.0f; })},
        {"font_size = 12", with([](Settings& s) { s.font_size = 12.0f; })},
        {"text_gamma = 0.1", with([](Settings& s) { s.text_gamma = 0.5f; })},
        {"text_gamma = 9", with([](Settings& s) { s.text_gamma = 2.5f; })},
        {"text_gamma = nan", with([](Settings&) {})},
        {"scheme = 7", with([](Settings& s) { s.scheme = 7; })},
        {"renderer = \"opengl\"\nunknown_key = [1, 2]", with([](Settings& s) { s.renderer = "opengl"; })},
        {"paste_confirm = false\nauto_copy = false\nuse_agent = true\nscan_ssh_dir = true", with([](Settings& s) {
             s.paste_confirm = false;
             s.auto_copy = false;
             s.use_agent = true;
             s.scan_ssh_dir = true;
         })},
        {"term_font = 'C:\\Fonts\\x.ttf'", with([](Settings& s) { s.term_font = "C:\\Fonts\\x.ttf"; })},
        {"bold_bright = false", with([](Settings& s) { s.bold_bright = false; })},
    };
    for (const Case& c : cases) {
        auto s = parse_settings(c.text);
        ASSERT_TRUE(s.ok()) << c.text << ": " << s.error().chain();
        EXPECT_EQ(*s, c.expected) << c.text;
    }
}

TEST(SettingsParse, WholeDocumentFails) {
    const char* cases[] = {
        "scheme = -1\nfont_size = 20",    "scheme = 1.5", "font_size = \"big\"", "paste_confirm = 1", "renderer = 3",
        "font_size = 10\nfont_size = 11", "[font_size]",  "this is not toml",    "\xff\xfe = 1",
    };
    for (const char* c : cases) EXPECT_FALSE(parse_settings(c).ok()) << c;
}

TEST(SettingsFile, LoadFallsBackToDefaultsAndLeavesFileAlone) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-settings-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.toml";
    EXPECT_EQ(load_settings(file), Settings{});  // absent
    const std::string bad = "scheme = -1\nrenderer = \"opengl\"\n";
    std::ofstream(file, std::ios::binary) << bad;
    EXPECT_EQ(load_settings(file), Settings{});
    EXPECT_EQ(*read_file(file), bad);
    std::filesystem::remove_all(dir);
}

TEST(SettingsFile, SaveWritesEveryKeyInOrderAndReadsBack) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-settings-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.toml";
    std::ofstream(temp_sibling(file)) << "left over from a failed save";
    std::ofstream(file) << "font_size = 12\nfuture_key = true\n";
    Settings s = load_settings(file);
    ASSERT_TRUE(save_settings(file, s).ok());
    EXPECT_EQ(*read_file(file),
              "font_size = 12.0\nscheme = 0\npaste_confirm = true\nauto_copy = true\nuse_agent = false\n"
              "scan_ssh_dir = false\nrenderer = \"gpu\"\ntext_gamma = 1.0\nterm_font = \"\"\nbold_bright = true\n");
    EXPECT_FALSE(std::filesystem::exists(temp_sibling(file)));

    s.font_size = 13.3f;
    s.text_gamma = 0.7f;
    s.term_font = "/fonts/\"odd\"\\name\t.ttf";
    s.scheme = 4;
    s.bold_bright = false;
    ASSERT_TRUE(save_settings(file, s).ok());
    EXPECT_EQ(load_settings(file), s);
    std::filesystem::remove_all(dir);
}

TEST(SettingsFile, SaveFailureCarriesTheSystemText) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-settings-fail-" + std::to_string(::getpid()));
    // The temporary sibling is a directory, so it cannot be opened for writing.
    std::filesystem::create_directories(dir / "settings.toml.tmp");
    auto r = save_settings(dir / "settings.toml", Settings{});
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().chain().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnolt
