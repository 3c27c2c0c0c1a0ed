// The user's preferences and settings.toml. Load never fails (defaults on any
// problem); Save writes every key in field order through the safe sibling.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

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

// Parses a settings document; an error for a document that fails as a whole.
Result<Settings> parse_settings(std::string_view text);
std::string serialize_settings(const Settings& s);

Settings load_settings(const std::filesystem::path& file);
Status save_settings(const std::filesystem::path& file, const Settings& s);

}  // namespace varnolt
