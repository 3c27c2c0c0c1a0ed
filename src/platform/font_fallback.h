// Installed fonts, found by what they hold: the terminal asks here for a
// font with a character none of its own fonts has, and for the bold face of
// its font. fontconfig on Linux (font_fallback_linux.cpp), DirectWrite's
// font fallback on Windows (font_fallback_windows.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace varnolt::platform {

// One face of an installed font file (a collection holds several).
struct SystemFont {
    std::filesystem::path file;
    int face_index = 0;
    friend bool operator==(const SystemFont&, const SystemFont&) = default;
};

// Installed fonts with a glyph for `c`, best first: monospaced fonts before
// the others (colour fonts before both with `prefer_colour`, for emoji),
// then the system's own order of preference. At most `max`; empty when no
// installed font has it or the system cannot say.
std::vector<SystemFont> fonts_for_char(char32_t c, bool prefer_colour = false, std::size_t max = 4);

// The bold face of the family that the font `regular` belongs to; none when
// the family has no bold face of its own (or the file is not installed).
std::optional<SystemFont> bold_face_of(const SystemFont& regular);

}  // namespace varnolt::platform
