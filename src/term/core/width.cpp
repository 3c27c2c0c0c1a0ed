#include "term/core/width.h"

#include <utf8proc.h>

#include <array>

namespace varnolt::term::detail {

int wide_plane_width(char32_t ch) {
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
    return w > 2 ? 2 : w < 0 ? 0 : w;
}

const uint8_t* bmp_widths() {
    // Built once (about a millisecond): the fast path looks every character up here.
    static const std::array<uint8_t, 0x10000> table = [] {
        std::array<uint8_t, 0x10000> t{};
        for (char32_t c = 0; c < 0x10000; ++c) t[c] = c < 0x300 ? 1 : static_cast<uint8_t>(wide_plane_width(c));
        return t;
    }();
    return table.data();
}

}  // namespace varnolt::term::detail
