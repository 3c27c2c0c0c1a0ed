/*
 * Formats single values as TOML text for a writer that keeps its own key order. quote builds a
 * double-quoted basic string, escaping the characters TOML does not allow raw. float32 prints a
 * float so that it reads back as the same float and never as an integer.
 */
#include "config/toml_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace varnolt::toml_out {

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Bytes are read as unsigned, so UTF-8 lead and continuation bytes (0x80 and up) reach the
    // default branch and are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string float32(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buf[64];
    // std::to_chars with no format argument gives the shortest text that parses back to the same
    // float.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    std::string out(buf, end);
    // Without a dot or an exponent, TOML would read "14" as an integer, so ".0" is appended.
    // Exponent forms such as "1e+20" are left as they are.
    if (out.find_first_of(".eE") == std::string::npos) out += ".0";
    return out;
}

}  // namespace varnolt::toml_out
