// Fonts found among the installed ones for characters the terminal's own
// fonts lack (platform/font_fallback.h), and the glyphs of colour bitmap
// fonts (emoji on Linux), which the atlas's rasteriser cannot scale: those
// are scaled here and put into the atlas as rectangles of their own.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/font_fallback.h"

struct ImFont;
struct ImFontAtlas;

namespace varnolt::term {

struct FallbackFont {
    std::vector<unsigned char> bytes;
    platform::SystemFont source;
    // Colour bitmaps at fixed sizes only: the atlas gets just the glyphs of
    // `colour_chars`, scaled here.
    bool colour_bitmaps = false;
    // A font with colour glyphs (emoji) gives `colour_chars` (sorted) ahead
    // of the fonts that have them in black and white.
    bool colour = false;
    std::vector<char32_t> colour_chars;
};

// Characters drawn as emoji: colour fonts are asked for first.
bool emoji_like(char32_t c);

// A character to look up in the installed fonts: one the atlas lacks, or
// (`colour`) one it has only in black and white, which wants a colour font.
struct GlyphLookup {
    char32_t c;
    bool colour = false;
    bool operator==(const GlyphLookup&) const = default;
};

class FallbackFonts {
public:
    // Fonts kept from look-ups. Each stays in memory while the atlas may
    // read it (a CJK font is 20 MB) and is consulted on every atlas build.
    static constexpr std::size_t kMaxFonts = 16;

    // Looks characters up in the installed fonts; true when a font or a
    // colour glyph was added, so the atlas must be rebuilt.
    bool look_up(std::span<const GlyphLookup> lookups);
    const std::vector<FallbackFont>& fonts() const { return fonts_; }
    void clear() {
        fonts_.clear();
        reserved_.clear();
        ranges_.clear();
    }

    // The glyph ranges (zero-terminated pairs) of a colour font's colour
    // characters; they live until the next call.
    const unsigned int* colour_ranges(std::size_t font);

    // Before the atlas is built: a rectangle for each bitmap glyph in
    // `font`, scaled to `px` pixels high.
    void reserve_bitmap_glyphs(ImFontAtlas& atlas, ImFont* font, float px);
    // After (and after the text gamma): draws them into the texture's colour
    // copy, made here when the build left none, and marks them coloured.
    void draw_bitmap_glyphs(ImFontAtlas& atlas);

private:
    struct Reserved {
        int rect;
        ImFont* font;
        char32_t c;
        int width, height;
        std::vector<unsigned int> pixels;  // straight RGBA, as the atlas keeps it
    };
    std::vector<FallbackFont> fonts_;
    std::vector<Reserved> reserved_;
    std::vector<std::vector<unsigned int>> ranges_;  // per font
};

}  // namespace varnolt::term
