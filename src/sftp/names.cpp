/*
 * Converts names and paths between the remote and the local side. It decodes UTF-8 one sequence at
 * a time, turning remote names into Windows-safe local names and falling back on "_" or U+FFFD for
 * bytes that do not decode. It picks free names against a case-folded set plus the disk, and
 * builds hidden temporary names. windows_long_path rewrites long absolute paths into the extended
 * form, resolving "." and ".." itself because that form takes components literally. The remote
 * helpers only split and join texts on "/".
 */
#include "sftp/names.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <vector>

#include "sftp/local_file.h"

namespace varnolt::sftp {
namespace {

// Decodes one UTF-8 sequence at the start of `s`: its code point and length,
// or length 0 when the bytes are not UTF-8 (overlong forms, surrogates and
// values past U+10FFFF included).
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;
};

// Example: the bytes C3 A9 give n = 2 and cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at
// least min 0x80, so the result is {0xE9, 2}. The overlong C0 80 decodes to 0, which is below min,
// and is rejected. Callers must pass a non-empty view, since s[0] is read unchecked.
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
    // A sequence cut off by the end of the text is invalid, not read past the end.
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

// Only ASCII letters change, so folding leaves every byte of a multibyte character as it is.
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows' device names, compared on the part before the first dot with
// the blanks before that dot dropped (as Windows does: "CON .txt" is CON):
// CON, PRN, AUX, NUL, and COM or LPT with a digit 0-9 or a superscript
// 1, 2 or 3.
bool reserved_device(std::string_view base) {
    while (base.ends_with(' ')) base.remove_suffix(1);
    std::string upper;
    for (char c : base) upper += ascii_upper(c);
    static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    for (std::string_view r : kPlain)
        if (upper == r) return true;
    // Only exactly one trailing unit counts: COM1 is reserved, COM10 and COM are not.
    if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
    const std::string_view digit = std::string_view(upper).substr(3);
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// The key names are compared by in the taken sets, so "A.txt" and "a.txt" collide, but names that
// differ only in non-ASCII case do not.
std::string fold(std::string s) {
    for (char& c : s) c = ascii_lower(c);
    return s;
}

}  // namespace

// Each byte that fails to decode becomes one "_". Example: "con.txt" keeps its characters, and its
// part before the dot is reserved, so the result is "_con.txt". "..." loses every trailing dot and
// so yields no name.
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
    // Without a dot, find returns npos and the whole name is checked.
    if (reserved_device(std::string_view(out).substr(0, out.find('.')))) out.insert(out.begin(), '_');
    return out;
}

std::string numbered_name(std::string_view name, unsigned n) {
    const std::string number = " (" + std::to_string(n) + ")";
    const std::size_t dot = name.rfind('.');
    // A leading dot does not start an extension: ".bashrc" becomes ".bashrc (1)".
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
    return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

std::string free_local_name(const std::filesystem::path& folder, const std::string& name, std::set<std::string>& taken,
                            bool look_on_disk) {
    // The loop has no bound; it ends at the first candidate that is neither taken nor present on
    // disk.
    for (unsigned n = 0;; ++n) {
        std::string candidate = n == 0 ? name : numbered_name(name, n);
        if (taken.count(fold(candidate))) continue;
        if (look_on_disk) {
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link still occupies its name.
            const auto status = std::filesystem::symlink_status(system_path(folder / local_path(candidate)), ec);
            // Only "nothing there" is free; a name the disk cannot tell about
            // (no access) is taken as free, and its creation reports the cause.
            if (!ec && status.type() != std::filesystem::file_type::not_found) continue;
        }
        taken.insert(fold(candidate));
        return candidate;
    }
}

// keep grows one whole sequence at a time and stops before passing 64 bytes, so no character is
// split. An undecodable byte counts as one. Example: "a.txt" with nonce 255 gives
// ".a.txt.00000000000000ff.part", with 16 hex digits from shift 60 down to 0.
std::string temp_name(std::string_view name, std::uint64_t nonce) {
    constexpr std::size_t kKept = 64;
    std::size_t keep = 0;
    while (keep < name.size()) {
        const Decoded d = decode(name.substr(keep));
        const std::size_t step = d.length == 0 ? 1 : d.length;
        if (keep + step > kKept) break;
        keep += step;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = ".";
    out.append(name.substr(0, keep));
    out += '.';
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(nonce >> shift) & 0xF];
    return out + ".part";
}

std::string windows_long_path(std::string_view path) {
    // Beyond this a folder cannot be made the plain way (MAX_PATH less the
    // 12 characters a file name needs), so the extended form starts here.
    constexpr std::size_t kPlainLimit = 248;
    if (path.starts_with("\\\\?\\")) return std::string(path);
    std::string p(path);
    for (char& c : p)
        if (c == '/') c = '\\';
    const bool drive = p.size() >= 3 && p[1] == ':' && p[2] == '\\';
    // Three leading backslashes do not make a UNC path.
    const bool unc = p.starts_with("\\\\") && p.size() > 2 && p[2] != '\\';
    // Short paths and relative ones come back with only their separators changed.
    if (p.size() < kPlainLimit || (!drive && !unc)) return p;
    // The extended form takes every component as it is: "." and ".." go first.
    const std::size_t root = drive ? 3 : 2;
    std::vector<std::string> parts;
    // i runs up to size inclusive and j is clamped to size, so the text after the last separator
    // is a component too. A ".." at the top is dropped rather than climbing above the root.
    for (std::size_t i = root; i <= p.size();) {
        const std::size_t j = std::min(p.find('\\', i), p.size());
        const std::string part = p.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    // A drive keeps its "C:\" after the prefix. For UNC the first parts are the server and the
    // share, so \\srv\share\x becomes \\?\UNC\srv\share\x.
    std::string out = drive ? "\\\\?\\" + p.substr(0, 3) : "\\\\?\\UNC\\";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
    return out;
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
    // An empty folder gives "/name"; "/" with "a" gives "/a", not "//a".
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
    // "/a" and "a" both have "/" as parent; "/a/b" has "/a".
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
            // Each undecodable byte is replaced by its own three-byte sequence, so two bad bytes
            // become two replacement characters.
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
