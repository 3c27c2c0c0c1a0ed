// The texts the panel shows: sizes, permissions, times, names as they are
// safe to draw, cut texts, and the folder a shell prompt names.
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"
#include "sftp_ui/panel.h"

namespace varnolt::sftp_ui {
namespace {

constexpr std::string_view kEllipsis = "…";

// The length of the UTF-8 sequence at the start of `s`, 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included); its code
// point in `cp`.
std::size_t utf8_length(std::string_view s, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t n = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string hex_escape(unsigned value, const char* prefix, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
    return buf;
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " Б";
    static constexpr const char* kUnits[] = {"КБ", "МБ", "ГБ", "ТБ"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char buf[64];
    // to_chars: the decimal separator is "." whatever the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr) + " " + kUnits[unit];
}

std::string permissions_text(std::uint32_t mode, bool is_dir) {
    std::string text = is_dir ? "d" : "-";
    static constexpr char kLetters[] = {'r', 'w', 'x'};
    for (int bit = 8; bit >= 0; --bit) text += (mode >> bit) & 1u ? kLetters[(8 - bit) % 3] : '-';
    char octal[16];
    const auto r = std::to_chars(octal, octal + sizeof octal, mode & 07777u, 8);
    return text + "  (" + std::string(octal, r.ptr) + ")";
}

std::string time_text(std::uint32_t seconds) {
    const std::optional<std::tm> t = platform::local_time(seconds);
    if (!t) return "";
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &*t);
    return std::string(buf, n);
}

std::string display_text(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_length(text.substr(i), cp);
        std::string piece;
        if (n == 0)
            piece = hex_escape(static_cast<unsigned char>(text[i]), "\\x", 2);
        else if (cp == '\n')
            piece = "\\n";
        else if (cp == '\r')
            piece = "\\r";
        else if (cp == '\t')
            piece = "\\t";
        else if (cp < 0x20 || cp == 0x7F)
            piece = hex_escape(cp, "\\x", 2);
        else if (cp >= 0x80 && cp <= 0x9F)
            piece = hex_escape(cp, "\\u", 4);
        else
            piece.assign(text.substr(i, n));
        if (out.size() + piece.size() > max_bytes) {
            out += kEllipsis;
            return out;
        }
        out += piece;
        i += n == 0 ? 1 : n;
    }
    return out;
}

std::string fit_text(const std::string& text, float width, const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= width) return text;
    // The character boundaries, then the longest start that fits with "…".
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = utf8_length(std::string_view(text).substr(i), cp);
        i += n == 0 ? 1 : n;
        ends.push_back(i);
    }
    std::size_t lo = 0, hi = ends.size();  // the answer keeps ends[lo - 1] bytes
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        std::string candidate = text.substr(0, ends[mid - 1]);
        candidate += kEllipsis;
        if (measure(candidate) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return (lo == 0 ? std::string() : text.substr(0, ends[lo - 1])) + std::string(kEllipsis);
}

std::optional<std::string> folder_from_prompt(std::string_view line) {
    // user@host:path$ ... at the start of the line (after a "(env) " that
    // tools put in front): a user and host without blanks, then the path up
    // to the first "$ " or "# " (or a "$" or "#" ending the line).
    if (line.starts_with('(')) {
        const std::size_t close = line.find(") ");
        if (close == std::string_view::npos) return std::nullopt;
        line.remove_prefix(close + 2);
    }
    const std::size_t at = line.find('@');
    if (at == 0 || at == std::string_view::npos) return std::nullopt;
    if (line.substr(0, at).find_first_of(" \t:") != std::string_view::npos) return std::nullopt;
    const std::size_t colon = line.find(':', at + 1);
    if (colon == std::string_view::npos || colon == at + 1) return std::nullopt;
    if (line.substr(at + 1, colon - at - 1).find_first_of(" \t") != std::string_view::npos) return std::nullopt;
    const std::string_view rest = line.substr(colon + 1);
    if (rest.empty() || (rest[0] != '/' && rest[0] != '~')) return std::nullopt;
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 1; i < rest.size(); ++i) {
        if ((rest[i] == '$' || rest[i] == '#') && (i + 1 == rest.size() || rest[i + 1] == ' ')) {
            end = i;
            break;
        }
    }
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view path = rest.substr(0, end);
    if (path.empty() || path.size() > 4096) return std::nullopt;
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    if (path[0] == '~' && path.size() > 1 && path[1] != '/') return std::nullopt;  // ~other: someone else's home
    return std::string(path);
}

}  // namespace varnolt::sftp_ui
