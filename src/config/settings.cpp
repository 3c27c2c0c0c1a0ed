#include "config/settings.h"

#include <algorithm>

#include "base/file.h"
#include "config/toml_fields.h"

namespace varnolt {

namespace {

using F = toml_fields::Field<Settings>;
// The file's keys, in the record's order (also the order they are written in).
constexpr F kFields[] = {
    {"font_size", &Settings::font_size},         {"scheme", &Settings::scheme},
    {"paste_confirm", &Settings::paste_confirm}, {"auto_copy", &Settings::auto_copy},
    {"use_agent", &Settings::use_agent},         {"scan_ssh_dir", &Settings::scan_ssh_dir},
    {"renderer", &Settings::renderer},           {"text_gamma", &Settings::text_gamma},
    {"term_font", &Settings::term_font},         {"bold_bright", &Settings::bold_bright},
};

}  // namespace

Result<ParsedSettings> parse_settings(std::string_view text) {
    auto doc = toml_in::parse(text);
    if (!doc) return doc.take_error();
    ParsedSettings out;
    Settings& s = out.settings;
    for (const F& f : kFields) {
        const toml::node* node = doc->get(f.key);
        if (!node) continue;
        // A reader that fails leaves the member as it was: the default.
        Status read = std::visit([&](auto member) { return toml_in::read(*node, f.key, s.*member); }, f.member);
        if (!read) out.faults.push_back(read.take_error());
    }
    // std::clamp keeps NaN; a NaN size is no size, so it takes the default.
    if (s.font_size != s.font_size) s.font_size = Settings{}.font_size;
    if (s.text_gamma != s.text_gamma) s.text_gamma = Settings{}.text_gamma;
    s.font_size = std::clamp(s.font_size, kFontSizeMin, kFontSizeMax);
    s.text_gamma = std::clamp(s.text_gamma, kTextGammaMin, kTextGammaMax);
    return out;
}

std::string serialize_settings(const Settings& s) { return toml_fields::write<Settings>(s, kFields); }

Status save_settings(const std::filesystem::path& file, const Settings& s) {
    return replace_file(file, serialize_settings(s));
}

}  // namespace varnolt
