/*
 * trim cuts ASCII whitespace from both ends. valid_utf8_prefix returns the length of the longest
 * leading run of well-formed UTF-8.
 */
#include "base/text.h"

namespace varnolt {

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    // Empty or all-whitespace text gives an empty view.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::size_t valid_utf8_prefix(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b0 = s[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t c;
        if ((b0 & 0xE0) == 0xC0)
            len = 2, c = b0 & 0x1F;
        else if ((b0 & 0xF0) == 0xE0)
            len = 3, c = b0 & 0x0F;
        else if ((b0 & 0xF8) == 0xF0)
            len = 4, c = b0 & 0x07;
        else
            return i;
        // A sequence cut off by the end stops the prefix there: "a" E2 82 gives 1.
        if (n - i < len) return i;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin rejects overlong forms (C0 80 decodes to 0, below 0x80). Surrogates and values
        // above 0x10FFFF stop the prefix too.
        if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return i;
        i += len;
    }
    return n;
}

}  // namespace varnolt
