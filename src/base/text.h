// Small text helpers every subsystem needs: white space trimmed at both
// ends, one UTF-8 encoder and one UTF-8 check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt {

// ASCII white space (space, tab, CR, LF, FF, VT) removed at both ends.
std::string_view trim(std::string_view text);

// Appends the UTF-8 form of `c`. A surrogate or a value past U+10FFFF is
// written as U+FFFD, so the output is always valid UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the longest prefix of `bytes` that is valid UTF-8 (no
// overlong forms, no surrogates, nothing past U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

}  // namespace varnolt
