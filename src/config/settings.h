// The user's preferences and the text of settings.toml. A key given wrongly
// takes its default while the others are kept; saving writes every key in
// field order through the safe sibling. Reading the file with what went
// wrong, and keeping a damaged file aside, is config/settings_file.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnolt {

struct Settings {
    float font_size = 14.0f;
    std::uint64_t scheme = 0;
    bool paste_confirm = true;
    bool auto_copy = true;
    bool use_agent = false;
    bool scan_ssh_dir = false;
    std::string renderer = "gpu";
    float text_gamma = 1.0f;
    std::string term_font;
    // Bold text in the first eight colours is drawn in their bright variants.
    bool bold_bright = true;

    friend bool operator==(const Settings&, const Settings&) = default;
};

inline constexpr float kFontSizeMin = 8.0f, kFontSizeMax = 32.0f;
inline constexpr float kTextGammaMin = 0.5f, kTextGammaMax = 2.5f;
inline constexpr std::string_view kRendererOpenGl = "opengl";
inline constexpr std::string_view kRendererGpu = "gpu";

// A settings document read key by key: every key given correctly, the
// default for each key given wrongly, and what was wrong with those.
struct ParsedSettings {
    Settings settings;
    std::vector<Error> faults;  // one per key given wrongly, in the record's order
};

// An error only for a document that is not TOML (a key given twice
// included); then no key can be trusted.
Result<ParsedSettings> parse_settings(std::string_view text);
std::string serialize_settings(const Settings& s);

// The settings of the file, the defaults where it gives none usable; says
// nothing about what was wrong (read_settings_file does).
Settings load_settings(const std::filesystem::path& file);
Status save_settings(const std::filesystem::path& file, const Settings& s);

}  // namespace varnolt
