// OSC strings: titles, host colours and the clipboard. The terminal keeps the
// colours; everything else only becomes an event for the listener.
#include "term/core/osc.h"

#include "term/core/terminal.h"

namespace varnolt::term {

namespace {

int hex_digit(char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

std::optional<unsigned> parse_hex(std::string_view s) {
    unsigned v = 0;
    for (char c : s) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    return v;
}

}  // namespace

std::optional<uint32_t> parse_color(std::string_view s) {
    unsigned ch[3];
    if (s.starts_with("rgb:")) {
        s.remove_prefix(4);
        for (int i = 0; i < 3; ++i) {
            const size_t slash = s.find('/');
            if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
            const std::string_view digits = s.substr(0, slash);
            if (digits.empty() || digits.size() > 4) return std::nullopt;
            const auto v = parse_hex(digits);
            if (!v) return std::nullopt;
            const unsigned max = (1u << (4 * digits.size())) - 1;
            ch[i] = (*v * 255 + max / 2) / max;
            s = i < 2 ? s.substr(slash + 1) : std::string_view{};
        }
    } else if (s.starts_with('#') && s.size() > 1 && (s.size() - 1) % 3 == 0 && s.size() <= 13) {
        const size_t n = (s.size() - 1) / 3;
        for (size_t i = 0; i < 3; ++i) {
            const auto v = parse_hex(s.substr(1 + i * n, n));
            if (!v) return std::nullopt;
            ch[i] = n == 1 ? *v * 17 : *v >> (4 * (n - 2));
        }
    } else {
        return std::nullopt;
    }
    return ch[0] << 16 | ch[1] << 8 | ch[2];
}

std::optional<int> parse_number(std::string_view s) {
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
    s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
    return field;
}

void Terminal::set_host_color(int index, std::string_view spec) {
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
                if (!index || *index > 255) break;
                set_host_color(*index, spec);
            }
            break;
        case 10:
        case 11:
        case 12:  // dynamic colours; further specs go to the following entries
            for (int index = kHostForeground + (*ps - 10); !rest.empty() && index <= kHostCursor; ++index)
                set_host_color(index, next_field(rest));
            break;
        case 104:  // reset palette entries (all when none listed)
            if (rest.empty()) {
                for (int i = 0; i < 256; ++i) host_color_set_[i] = false;
            }
            while (!rest.empty()) {
                const auto index = parse_number(next_field(rest));
                if (index && *index <= 255) host_color_set_[*index] = false;
            }
            break;
        case 110:
        case 111:
        case 112:
            host_color_set_[kHostForeground + (*ps - 110)] = false;
            break;
        case 52:  // clipboard: "52;targets;data"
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
