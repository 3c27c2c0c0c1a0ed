#include "sftp/names.h"

#include <array>
#include <system_error>

namespace varnolt::sftp {
namespace {

// Decodes one UTF-8 sequence at the start of `s`: its code point and length,
// or length 0 when the bytes are not UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;
};

Decoded decode(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t n = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return {};
    }
    if (s.size() < n) return {};
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, n};
}

bool forbidden_on_windows(char32_t cp) {
    switch (cp) {
        case U'"':
        case U'*':
        case U'/':
        case U':':
        case U'<':
        case U'>':
        case U'?':
        case U'\\':
        case U'|':
            return true;
        default:
            return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    }
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool reserved_device(std::string_view base) {
    std::string upper;
    for (char c : base) upper += ascii_upper(c);
    static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    for (std::string_view r : kPlain)
        if (upper == r) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

std::string fold(const std::filesystem::path& p) {
    std::string s = p.generic_string();
    for (char& c : s) c = ascii_lower(c);
    return s;
}

}  // namespace

std::optional<std::string> sanitize_local_name(std::string_view remote) {
    if (remote == "." || remote == "..") return std::nullopt;
    std::string out;
    out.reserve(remote.size());
    for (std::size_t i = 0; i < remote.size();) {
        const Decoded d = decode(remote.substr(i));
        if (d.length == 0) {
            out += '_';
            ++i;
            continue;
        }
        if (forbidden_on_windows(d.cp))
            out += '_';
        else
            out.append(remote.substr(i, d.length));
        i += d.length;
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return std::nullopt;
    if (reserved_device(std::string_view(out).substr(0, out.find('.')))) out.insert(out.begin(), '_');
    return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
    const std::string number = " (" + std::to_string(n) + ")";
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::filesystem::path free_local_path(const std::filesystem::path& folder, const std::string& name,
                                      std::set<std::string>& planned) {
    for (unsigned n = 0;; ++n) {
        const std::filesystem::path candidate = folder / local_path(n == 0 ? name : numbered_name(name, n));
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(candidate, ec);
        // Only "nothing there" is free; a name the disk cannot tell about
        // (no access) is taken as free, and its creation reports the cause.
        const bool on_disk = !ec && status.type() != std::filesystem::file_type::not_found;
        if (!on_disk && planned.insert(fold(candidate)).second) return candidate;
    }
}

std::filesystem::path local_path(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string local_name_text(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    return valid_utf8(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

std::string join_remote(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string last_component(std::string_view remote_path) {
    const std::size_t slash = remote_path.rfind('/');
    return std::string(slash == std::string_view::npos ? remote_path : remote_path.substr(slash + 1));
}

std::string remote_parent(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string transfer_label(std::string_view first, std::size_t items) {
    if (items <= 1) return std::string(first);
    return std::string(first) + " и ещё " + std::to_string(items - 1);
}

std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Decoded d = decode(text.substr(i));
        if (d.length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, d.length));
            i += d.length;
        }
    }
    return out;
}

}  // namespace varnolt::sftp
