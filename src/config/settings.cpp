#include "config/settings.h"

#include <algorithm>

#include "base/file.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"

namespace varnolt {

namespace {

Status read_float(const toml::node& n, std::string_view key, float& out) {
    if (auto f = n.as_floating_point()) {
        out = static_cast<float>(f->get());
    } else if (auto i = n.as_integer()) {
        out = static_cast<float>(i->get());
    } else {
        return toml_in::wrong_type(key, "float", n);
    }
    return {};
}

Status read_bool(const toml::node& n, std::string_view key, bool& out) {
    auto b = n.as_boolean();
    if (!b) return toml_in::wrong_type(key, "a boolean", n);
    out = b->get();
    return {};
}

Status read_string(const toml::node& n, std::string_view key, std::string& out) {
    auto s = n.as_string();
    if (!s) return toml_in::wrong_type(key, "a string", n);
    out = s->get();
    return {};
}

}  // namespace

Result<Settings> parse_settings(std::string_view text) {
    auto doc = toml_in::parse(text);
    if (!doc) return doc.take_error();
    Settings s;
    for (auto&& [k, node] : *doc) {
        const std::string_view key = k.str();
        if (key == "font_size") {
            VARNOLT_TRY(read_float(node, key, s.font_size));
        } else if (key == "scheme") {
            auto i = node.as_integer();
            if (!i || i->get() < 0) return toml_in::wrong_type(key, "a non-negative integer", node);
            s.scheme = static_cast<std::uint64_t>(i->get());
        } else if (key == "paste_confirm") {
            VARNOLT_TRY(read_bool(node, key, s.paste_confirm));
        } else if (key == "auto_copy") {
            VARNOLT_TRY(read_bool(node, key, s.auto_copy));
        } else if (key == "use_agent") {
            VARNOLT_TRY(read_bool(node, key, s.use_agent));
        } else if (key == "scan_ssh_dir") {
            VARNOLT_TRY(read_bool(node, key, s.scan_ssh_dir));
        } else if (key == "renderer") {
            VARNOLT_TRY(read_string(node, key, s.renderer));
        } else if (key == "text_gamma") {
            VARNOLT_TRY(read_float(node, key, s.text_gamma));
        } else if (key == "term_font") {
            VARNOLT_TRY(read_string(node, key, s.term_font));
        }
    }
    // std::clamp keeps NaN; a NaN size is no size, so it takes the default.
    if (s.font_size != s.font_size) s.font_size = Settings{}.font_size;
    if (s.text_gamma != s.text_gamma) s.text_gamma = Settings{}.text_gamma;
    s.font_size = std::clamp(s.font_size, kFontSizeMin, kFontSizeMax);
    s.text_gamma = std::clamp(s.text_gamma, kTextGammaMin, kTextGammaMax);
    return s;
}

std::string serialize_settings(const Settings& s) {
    std::string out;
    out += "font_size = " + toml_out::float32(s.font_size) + "\n";
    out += "scheme = " + std::to_string(s.scheme) + "\n";
    out += std::string("paste_confirm = ") + (s.paste_confirm ? "true" : "false") + "\n";
    out += std::string("auto_copy = ") + (s.auto_copy ? "true" : "false") + "\n";
    out += std::string("use_agent = ") + (s.use_agent ? "true" : "false") + "\n";
    out += std::string("scan_ssh_dir = ") + (s.scan_ssh_dir ? "true" : "false") + "\n";
    out += "renderer = " + toml_out::quote(s.renderer) + "\n";
    out += "text_gamma = " + toml_out::float32(s.text_gamma) + "\n";
    out += "term_font = " + toml_out::quote(s.term_font) + "\n";
    return out;
}

Settings load_settings(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) return Settings{};
    auto s = parse_settings(*text);
    return s ? std::move(s).value() : Settings{};
}

Status save_settings(const std::filesystem::path& file, const Settings& s) {
    return replace_file(file, serialize_settings(s));
}

}  // namespace varnolt
