// OSC strings: titles, host colours, the clipboard and the shell's working
// folder. The terminal keeps the colours and the folder; everything else only
// becomes an event for the listener.
#include "term/core/osc.h"

#include <cctype>

#include "term/core/terminal.h"

namespace varnolt::term {

namespace {

int hex_digit(char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

// Accumulates any number of digits with no overflow check, and an empty string gives 0, so callers
// bound the length and reject empty input themselves.
std::optional<unsigned> parse_hex(std::string_view s) {
    unsigned v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    return v;
}

// Decodes %XX (percent) or \xXX and \\ (backslash) escapes; none for a
// broken escape.
std::optional<std::string> unescape(std::string_view s, char escape) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != escape) {
            out += s[i];
            continue;
        }
        if (escape == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out += '\\';
            ++i;
            continue;
        }
        // Where the two hex digits start: right after '%' ("%41"), or after the 'x' of a backslash
        // escape ("\x41"); both give 'A'.
        const size_t digits = escape == '%' ? i + 1 : i + 2;
        // A backslash followed by anything but 'x' or a second backslash is a broken escape.
        if (escape == '\\' && (i + 1 >= s.size() || s[i + 1] != 'x')) return std::nullopt;
        if (digits + 2 > s.size()) return std::nullopt;
        const int hi = hex_digit(s[digits]), lo = hex_digit(s[digits + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        // Leaves `i` on the second digit so the loop's ++i steps past the escape.
        i = digits + 1;
    }
    return out;
}

// No C0, DEL or C1 (U+0080..U+009F, C2 80..C2 9F in UTF-8) control.
bool without_controls(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // A C2 byte followed by any byte below A0 is refused, which covers the two-byte C1 range
        // C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
    }
    return true;
}

bool plausible_folder(std::string_view path) {
    return !path.empty() && path.size() <= kMaxWorkingFolder && path[0] == '/' && without_controls(path);
}

}  // namespace

std::optional<WorkingFolderReport> parse_working_folder(int ps, std::string_view rest) {
    WorkingFolderReport report;
    std::optional<std::string> path;
    if (ps == 7) {
        // file://host/path; the host may be empty ("file:///path").
        constexpr std::string_view kScheme = "file://";
        if (rest.size() < kScheme.size()) return std::nullopt;
        // The scheme matches case-insensitively: the input is lowered and compared with the
        // lowercase constant.
        for (size_t i = 0; i < kScheme.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(rest[i])) != kScheme[i]) return std::nullopt;
        rest.remove_prefix(kScheme.size());
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        std::optional<std::string> host = unescape(rest.substr(0, slash), '%');
        if (!host || host->size() > 255 || !without_controls(*host)) return std::nullopt;
        report.host = std::move(*host);
        path = unescape(rest.substr(slash), '%');
    } else if (ps == 633) {
        // next_field consumes the "P" field, so "P;Cwd=/home" leaves "Cwd=/home" and the path
        // "/home".
        if (next_field(rest) != "P" || !rest.starts_with("Cwd=")) return std::nullopt;
        path = unescape(rest.substr(4), '\\');
    } else if (ps == 1337) {
        if (!rest.starts_with("CurrentDir=")) return std::nullopt;
        // OSC 1337 takes the path verbatim, with no unescaping.
        path = std::string(rest.substr(11));
    }
    // The check runs on the decoded path, so an escape that decodes to a control character or a
    // relative path still fails.
    if (!path || !plausible_folder(*path)) return std::nullopt;
    report.path = std::move(*path);
    return report;
}

std::optional<uint32_t> parse_color(std::string_view s) {
    unsigned ch[3];
    if (s.starts_with("rgb:")) {
        s.remove_prefix(4);
        for (int i = 0; i < 3; ++i) {
            const size_t slash = s.find('/');
            // The first two channels must end in '/' and the third must not. A missing or extra
            // slash refuses the spec.
            if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
            const std::string_view digits = s.substr(0, slash);
            if (digits.empty() || digits.size() > 4) return std::nullopt;
            const auto v = parse_hex(digits);
            if (!v) return std::nullopt;
            const unsigned max = (1u << (4 * digits.size())) - 1;
            // Scales each channel to 0..255 with rounding. "rgb:f/80/ffff": (15*255+7)/15=255,
            // (128*255+127)/255=128, (65535*255+32767)/65535=255, giving 0xFF80FF.
            ch[i] = (*v * 255 + max / 2) / max;
            s = i < 2 ? s.substr(slash + 1) : std::string_view{};
        }
    } else if (s.starts_with('#') && s.size() > 1 && (s.size() - 1) % 3 == 0 && s.size() <= 13) {
        const size_t n = (s.size() - 1) / 3;
        for (size_t i = 0; i < 3; ++i) {
            const auto v = parse_hex(s.substr(1 + i * n, n));
            if (!v) return std::nullopt;
            // A single digit is widened, so f*17=255. Longer ones keep their top eight bits: in
            // "#123456789abc", 0x1234>>8 is 0x12.
            ch[i] = n == 1 ? *v * 17 : *v >> (4 * (n - 2));
        }
    } else {
        return std::nullopt;
    }
    return ch[0] << 16 | ch[1] << 8 | ch[2];
}

std::optional<int> parse_number(std::string_view s) {
    // Five digits at most keeps 99999 within int. Signs and empty text are refused.
    if (s.empty() || s.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string_view next_field(std::string_view& s) {
    const size_t semi = s.find(';');
    const std::string_view field = s.substr(0, semi);
    // With no ';' the whole text is the field and `s` empties. A trailing ';' ("a;") also leaves
    // `s` empty.
    s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
    return field;
}

void Terminal::set_host_color(int index, std::string_view spec) {
    // "?" asks the listener for the colour at `index`. A spec that does not parse leaves the entry
    // untouched.
    if (spec == "?") {
        emit(EventKind::ColorQuery, {}, index);
    } else if (auto rgb = parse_color(spec)) {
        host_colors_[index] = *rgb;
        host_color_set_[index] = true;
    }
}

void Terminal::osc_dispatch(std::string_view data) {
    last_char_ = 0;
    std::string_view rest = data;
    // The first field is the command number. A non-numeric one drops the whole string.
    const auto ps = parse_number(next_field(rest));
    if (!ps) return;
    switch (*ps) {
        case 0:
        case 2:
            emit(rest.empty() ? EventKind::TitleReset : EventKind::TitleSet, rest);
            break;
        case 4:  // palette entries: "4;index;spec;index;spec..."
            while (!rest.empty()) {
                const auto index = parse_number(next_field(rest));
                const std::string_view spec = next_field(rest);
                // Stops at the first bad index, so in "1;#f00;300;#0f0" entry 1 is set and the
                // rest is skipped.
                if (!index || *index > 255) break;
                set_host_color(*index, spec);
            }
            break;
        case 10:
        case 11:
        case 12:  // dynamic colours; further specs go to the following entries
            // Each extra spec goes to the next index: OSC 11 with two specs sets kHostForeground+1
            // and +2. Specs past kHostCursor are ignored.
            for (int index = kHostForeground + (*ps - 10); !rest.empty() && index <= kHostCursor; ++index)
                set_host_color(index, next_field(rest));
            break;
        case 104:  // reset palette entries (all when none listed)
            if (rest.empty()) {
                // Only entries 0..255 are cleared.
                for (int i = 0; i < 256; ++i) host_color_set_[i] = false;
            }
            while (!rest.empty()) {
                const auto index = parse_number(next_field(rest));
                // Unlike OSC 4, an invalid index is skipped and the loop goes on.
                if (index && *index <= 255) host_color_set_[*index] = false;
            }
            break;
        case 110:
        case 111:
        case 112:
            // OSC 110, 111 and 112 clear kHostForeground, +1 and +2; any text after the number is
            // ignored.
            host_color_set_[kHostForeground + (*ps - 110)] = false;
            break;
        case 7:
        case 633:
        case 1337:  // the shell's working folder
            if (auto report = parse_working_folder(*ps, rest)) {
                working_folder_.path = std::move(report->path);
                working_folder_.host = std::move(report->host);
                // The serial grows with every accepted report, even one repeating the same path.
                ++working_folder_.serial;
            }
            break;
        case 52:  // clipboard: "52;targets;data"
            // The targets field is discarded. "?" requests a load; any other data is stored as
            // given, without decoding here.
            next_field(rest);
            if (rest == "?")
                emit(EventKind::ClipboardLoad);
            else
                emit(EventKind::ClipboardStore, rest);
            break;
        default:
            break;
    }
}

}  // namespace varnolt::term
