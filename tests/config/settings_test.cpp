/*
 * Tests settings parsing and the settings file. parse_settings returns the settings together with
 * one fault per badly typed key; only that key falls back to its default, and out-of-range numbers
 * are clamped. read_settings_file turns those faults, or a whole-document failure, into one status
 * text. SettingsFile, after load_failed, keeps the damaged file aside on the first save.
 * save_settings writes every key in a fixed order through a temporary sibling file.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file.h"
#include "config/settings_file.h"

namespace varnolt {
namespace {

TEST(SettingsParse, DefaultsForEmptyDocument) {
    auto s = parse_settings("");
    ASSERT_TRUE(s.ok());
    // An empty document gives all defaults and no faults.
    EXPECT_EQ(s->settings, Settings{});
    EXPECT_EQ(s->settings.renderer, "gpu");
    EXPECT_TRUE(s->faults.empty());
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
    // font_size is clamped to 8..32 and text_gamma to 0.5..2.5, with no fault reported. A nan
    // gamma leaves the default in place silently, and unknown keys are ignored.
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
        EXPECT_EQ(s->settings, c.expected) << c.text;
        EXPECT_TRUE(s->faults.empty()) << c.text;
    }
}

// A key given wrongly takes its default; every other key keeps its value,
// and the fault names the key.
TEST(SettingsParse, AWrongKeyTakesItsDefaultAlone) {
    struct Case {
        const char* text;
        std::vector<std::string> faults;
    };
    // Each fault text gives the key, the expected type, and the line and column of the value.
    // scheme expects an unsigned integer, so -1 is a bad value and 1.5 a bad type.
    const Case cases[] = {
        {"scheme = -1\nfont_size = 20", {"invalid value -1 for key `scheme`: expected u64 at line 1, column 10"}},
        {"scheme = 1.5\nfont_size = 20", {"invalid type for key `scheme`: expected u64 at line 1, column 10"}},
        {"font_size = \"big\"", {"invalid type for key `font_size`: expected float at line 1, column 13"}},
        {"paste_confirm = 1\nfont_size = 20", {"invalid type for key `paste_confirm`: expected a boolean at line 1, column 17"}},
        {"renderer = 3\nfont_size = 20\nterm_font = false",
         {"invalid type for key `renderer`: expected a string at line 1, column 12",
          "invalid type for key `term_font`: expected a string at line 3, column 13"}},
        {"[font_size]\nx = 1", {"invalid type for key `font_size`: expected float at line 1, column 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse_settings(c.text);
        ASSERT_TRUE(s.ok()) << s.error().chain();
        std::vector<std::string> faults;
        for (const Error& e : s->faults) faults.push_back(e.chain());
        EXPECT_EQ(faults, c.faults);
        Settings expected;
        // Every case that sets font_size = 20 must keep it, which shows that a fault in another
        // key does not discard it.
        if (std::string(c.text).find("font_size = 20") != std::string::npos) expected.font_size = 20.0f;
        EXPECT_EQ(s->settings, expected);
    }
}

TEST(SettingsParse, ADocumentThatIsNotTomlFailsWhole) {
    // A key given twice, plain text, invalid leading bytes and an unclosed header are TOML errors,
    // not per-key faults.
    const char* cases[] = {"font_size = 10\nfont_size = 11", "this is not toml", "\xff\xfe = 1", "font_size = 10\n["};
    for (const char* c : cases) EXPECT_FALSE(parse_settings(c).ok()) << c;
}

// settings.toml as the user may have left it: whatever can be used is used,
// the status line says what could not, and the file is kept aside before
// the first save replaces it.
TEST(SettingsFile, ADamagedFileKeepsWhatItCanAndIsKeptAside) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-settings-damaged-" + std::to_string(::getpid()));
    // Clears anything a crashed earlier run left under the same per-process name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.toml";
    Settings custom;
    custom.font_size = 18.0f;
    custom.scheme = 2;
    custom.renderer = "opengl";
    custom.term_font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    const std::string custom_text =
        "font_size = 18\nscheme = 2\nrenderer = \"opengl\"\nterm_font = \"" + custom.term_font + "\"\n";
    struct Case {
        const char* what;
        std::string text;
        Settings loaded;
        // A problem string is built from a "settings.toml: " prefix and the joined faults. A
        // single fault ends with a singular suffix and several faults with a plural one.
        std::string problem;  // "" = none, and nothing is kept aside
    };
    const std::string shown = display_path(file);
    const Case cases[] = {
        {"one value of the wrong type", custom_text + "paste_confirm = \"no\"\n", custom,
         "settings.toml: invalid type for key `paste_confirm`: expected a boolean at line 5, column 17; для этого "
         "ключа взято значение по умолчанию"},
        {"two of them", "scheme = -2\n" + custom_text.substr(custom_text.find("renderer")) + "text_gamma = true\n",
         [&] {
             Settings s = custom;
             s.font_size = Settings{}.font_size;
             s.scheme = 0;
             return s;
         }(),
         "settings.toml: invalid value -2 for key `scheme`: expected u64 at line 1, column 10; invalid type for key "
         "`text_gamma`: expected float at line 4, column 14; для этих ключей взяты значения по умолчанию"},
        {"not TOML at all", "font_size = 18\nthis is not toml\n", Settings{},
         "settings.toml: разбор " + shown + ": "},
        {"a key given twice", "font_size = 18\nfont_size = 19\n", Settings{}, "settings.toml: разбор " + shown + ": "},
        {"fine, out of range and an unknown key", "font_size = 40\nscheme = 7\nnewer = 1\n",
         [] {
             Settings s;
             s.font_size = 32.0f;
             s.scheme = 7;
             return s;
         }(),
         ""},
    };
    using namespace std::chrono;
    // A fixed time point makes the kept-aside file name, which is built from it, predictable.
    const system_clock::time_point day = sys_days{2024y / May / 1d} + 9h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(file, std::ios::binary) << c.text;
        const LoadedSettings loaded = read_settings_file(file);
        EXPECT_EQ(loaded.settings, c.loaded);
        EXPECT_EQ(loaded.problem.substr(0, c.problem.size()), c.problem) << loaded.problem;
        EXPECT_EQ(loaded.problem.empty(), c.problem.empty()) << loaded.problem;
        if (c.problem.starts_with("settings.toml: разбор")) {
            // A whole-document failure also ends with the note that all defaults were taken.
            EXPECT_TRUE(loaded.problem.ends_with("; взяты настройки по умолчанию")) << loaded.problem;
        }
        EXPECT_EQ(*read_file(file), c.text);  // reading never writes

        SettingsFile f(file);
        // load_failed marks the file as not written by this program, so the first save must keep
        // the old text aside.
        if (!loaded.problem.empty()) f.load_failed();
        Settings changed = loaded.settings;
        changed.auto_copy = false;
        auto first = f.save(changed, day);
        ASSERT_TRUE(first.ok()) << first.error().chain();
        EXPECT_EQ(load_settings(file), changed);
        if (c.problem.empty()) {
            // With no problem the save keeps nothing aside and returns an empty optional.
            EXPECT_FALSE(first->has_value());
            continue;
        }
        ASSERT_TRUE(first->has_value());
        EXPECT_EQ(**first, dir / "settings.toml.broken-2024-05-01");
        // The kept-aside copy holds the damaged text unchanged.
        EXPECT_EQ(*read_file(**first), c.text);
        EXPECT_EQ(kept_settings_notice(**first),
                  "settings.toml прочитан не целиком; прежний файл сохранён как " + display_path(**first));
        // Only the first save after load_failed keeps a copy; later saves overwrite directly.
        auto second = f.save(changed, day);  // the file is ours now
        ASSERT_TRUE(second.ok());
        EXPECT_FALSE(second->has_value());
    }
    std::filesystem::remove_all(dir);
}

TEST(SettingsFile, AnAbsentFileIsNoProblem) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-settings-none-" + std::to_string(::getpid()));
    // The directory is never created, so the file is surely absent.
    const LoadedSettings loaded = read_settings_file(dir / "settings.toml");
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_EQ(loaded.problem, "");
}

TEST(SettingsFile, SaveWritesEveryKeyInOrderAndReadsBack) {
    const auto dir = std::filesystem::temp_directory_path() / ("varnolt-settings-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "settings.toml";
    // Stale contents in the temporary sibling must not leak into the result.
    std::ofstream(temp_sibling(file)) << "left over from a failed save";
    // future_key is dropped when the file is rewritten, because only known keys are written.
    std::ofstream(file) << "font_size = 12\nfuture_key = true\n";
    Settings s = load_settings(file);
    ASSERT_TRUE(save_settings(file, s).ok());
    // All ten keys are written in a fixed order even when they equal the defaults, and floats keep
    // ".0".
    EXPECT_EQ(*read_file(file),
              "font_size = 12.0\nscheme = 0\npaste_confirm = true\nauto_copy = true\nuse_agent = false\n"
              "scan_ssh_dir = false\nrenderer = \"gpu\"\ntext_gamma = 1.0\nterm_font = \"\"\nbold_bright = true\n");
    EXPECT_FALSE(std::filesystem::exists(temp_sibling(file)));

    s.font_size = 13.3f;
    s.text_gamma = 0.7f;
    // A quote, a backslash and a tab in the path must all be escaped and read back unchanged.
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
    // The target never appears, because it is only ever written through the sibling.
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.toml"));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varnolt
