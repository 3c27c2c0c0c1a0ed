// Columns a character takes on the screen: 0 for combining marks (they join
// the character before them), 2 for East Asian wide characters and emoji,
// else 1. Below U+0300 nothing combines or is wide.
#pragma once

#include <cstdint>

namespace varnolt::term {

namespace detail {
// One entry per BMP character, filled on first use.
const uint8_t* bmp_widths();
int wide_plane_width(char32_t ch);
}  // namespace detail

inline int char_width(char32_t ch) {
    if (ch < 0x300) return 1;
    if (ch < 0x10000) return detail::bmp_widths()[ch];
    return detail::wide_plane_width(ch);
}

}  // namespace varnolt::term
