#include "term/fallback_fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "base/file.h"
#include "term/core/width.h"

namespace varnolt::term {

namespace {

struct Library {
    FT_Library lib = nullptr;
    Library() { FT_Init_FreeType(&lib); }
    ~Library() {
        if (lib) FT_Done_FreeType(lib);
    }
};

struct Face {
    FT_Face f = nullptr;
    Face(FT_Library lib, const std::vector<unsigned char>& bytes, int index) {
        if (!lib || FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), index, &f) != 0)
            f = nullptr;
    }
    ~Face() {
        if (f) FT_Done_Face(f);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
};

enum class Usable { No, Outline, ColourBitmaps };

// How the atlas can draw `c` from this face: outlines its rasteriser scales
// itself; colour bitmaps of fixed sizes only through us.
Usable usable_for(FT_Face face, char32_t c) {
    if (!face || FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0) return Usable::No;
    const FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0) return Usable::No;
    if (FT_IS_SCALABLE(face)) {
        if (FT_Set_Pixel_Sizes(face, 0, 16) != 0 || FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP) != 0)
            return Usable::No;
        return Usable::Outline;
    }
    if (FT_HAS_COLOR(face) && face->num_fixed_sizes > 0 && FT_Select_Size(face, 0) == 0 &&
        FT_Load_Glyph(face, index, FT_LOAD_COLOR) == 0 && face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA)
        return Usable::ColourBitmaps;
    return Usable::No;
}

// The strike to scale from: the smallest at least `px` high, else the largest.
int best_strike(FT_Face face, float px) {
    int best = 0;
    for (int i = 1; i < face->num_fixed_sizes; ++i) {
        const float have = face->available_sizes[best].y_ppem / 64.0f;
        const float size = face->available_sizes[i].y_ppem / 64.0f;
        if ((have < px && size > have) || (size >= px && size < have)) best = i;
    }
    return best;
}

// Premultiplied BGRA, `sw` x `sh`, averaged down (or repeated up) to
// `dw` x `dh` straight RGBA as the atlas keeps it.
std::vector<unsigned int> scale_bgra(const FT_Bitmap& src, int dw, int dh) {
    const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.rows);
    std::vector<unsigned int> out(static_cast<std::size_t>(dw) * dh);
    for (int dy = 0; dy < dh; ++dy) {
        const int y0 = dy * sh / dh, y1 = std::max(y0 + 1, (dy + 1) * sh / dh);
        for (int dx = 0; dx < dw; ++dx) {
            const int x0 = dx * sw / dw, x1 = std::max(x0 + 1, (dx + 1) * sw / dw);
            unsigned sum[4] = {0, 0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const unsigned char* row = src.buffer + static_cast<std::ptrdiff_t>(y) * src.pitch;
                for (int x = x0; x < x1; ++x)
                    for (int k = 0; k < 4; ++k) sum[k] += row[x * 4 + k];
            }
            const unsigned n = static_cast<unsigned>((y1 - y0) * (x1 - x0));
            const unsigned b = sum[0] / n, g = sum[1] / n, r = sum[2] / n, a = sum[3] / n;
            const auto straight = [a](unsigned v) { return a ? std::min(255u, v * 255 / a) : 0u; };
            out[static_cast<std::size_t>(dy) * dw + dx] = IM_COL32(straight(r), straight(g), straight(b), a);
        }
    }
    return out;
}

}  // namespace

bool emoji_like(char32_t c) {
    if (c >= 0x1F000 && c <= 0x1FAFF) return true;
    // Watches, hourglasses, weather and other symbols the width table calls
    // wide are emoji too; the narrow ones there are plain symbols.
    return c >= 0x2300 && c <= 0x2BFF && char_width(c) == 2;
}

bool FallbackFonts::look_up(std::span<const GlyphLookup> lookups) {
    Library ft;
    if (!ft.lib) return false;
    bool added = false;
    std::vector<std::size_t> fresh;  // outline fonts added by this call: later characters may be theirs too
    const auto give_colour = [&](FallbackFont& f, char32_t c) {
        const auto at = std::lower_bound(f.colour_chars.begin(), f.colour_chars.end(), c);
        if (at != f.colour_chars.end() && *at == c) return;
        f.colour_chars.insert(at, c);
        added = true;
    };
    for (const GlyphLookup& want : lookups) {
        const char32_t c = want.c;
        bool covered = false;
        for (std::size_t i = 0; i < fonts_.size() && !covered; ++i) {
            FallbackFont& f = fonts_[i];
            const bool is_fresh = std::find(fresh.begin(), fresh.end(), i) != fresh.end();
            // An outline font that was in the atlas already lacks it, unless
            // it gives colour the atlas has not asked it for yet.
            if (!f.colour && !is_fresh) continue;
            if (want.colour && !f.colour) continue;
            const Face face(ft.lib, f.bytes, f.source.face_index);
            const Usable u = usable_for(face.f, c);
            covered = u != Usable::No;
            if (covered && f.colour) give_colour(f, c);
        }
        if (covered) continue;
        for (const platform::SystemFont& candidate : platform::fonts_for_char(c, want.colour || emoji_like(c))) {
            const bool loaded =
                std::any_of(fonts_.begin(), fonts_.end(), [&](const FallbackFont& f) { return f.source == candidate; });
            if (loaded) continue;  // tried above, or its glyph is not one the atlas can draw
            if (fonts_.size() >= kMaxFonts) break;
            auto text = read_file(candidate.file);
            if (!text) continue;
            FallbackFont font{std::vector<unsigned char>(text->begin(), text->end()), candidate};
            Usable u;
            {
                const Face face(ft.lib, font.bytes, candidate.face_index);
                u = usable_for(face.f, c);
                font.colour = face.f && FT_HAS_COLOR(face.f);
            }
            // Black and white is what the atlas has already.
            if (u == Usable::No || (want.colour && !font.colour)) continue;
            font.colour_bitmaps = u == Usable::ColourBitmaps;
            if (font.colour) font.colour_chars.push_back(c);
            if (!font.colour_bitmaps) fresh.push_back(fonts_.size());
            fonts_.push_back(std::move(font));
            added = true;
            break;
        }
    }
    return added;
}

const unsigned int* FallbackFonts::colour_ranges(std::size_t font) {
    ranges_.resize(fonts_.size());
    std::vector<unsigned int>& r = ranges_[font];
    r.clear();
    for (char32_t c : fonts_[font].colour_chars) {
        r.push_back(c);
        r.push_back(c);
    }
    r.push_back(0);
    return r.data();
}

void FallbackFonts::reserve_bitmap_glyphs(ImFontAtlas& atlas, ImFont* font, float px) {
    Library ft;
    if (!ft.lib || !font) return;
    const int height = std::max(1, static_cast<int>(std::lround(px)));
    for (const FallbackFont& f : fonts_) {
        if (!f.colour_bitmaps || f.colour_chars.empty()) continue;
        const Face face(ft.lib, f.bytes, f.source.face_index);
        if (!face.f || FT_Select_Charmap(face.f, FT_ENCODING_UNICODE) != 0 ||
            FT_Select_Size(face.f, best_strike(face.f, px)) != 0)
            continue;
        for (const char32_t c : f.colour_chars) {
            if (FT_Load_Char(face.f, c, FT_LOAD_COLOR) != 0) continue;
            const FT_Bitmap& bm = face.f->glyph->bitmap;
            if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) continue;
            // As tall as a row; the view fits it into the character's cells.
            const int width = std::max(1, static_cast<int>(std::lround(double(bm.width) * height / bm.rows)));
            Reserved r{0, font, c, width, height, scale_bgra(bm, width, height)};
            r.rect = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(c), width, height,
                                                  static_cast<float>(width), ImVec2(0, 0));
            reserved_.push_back(std::move(r));
        }
    }
}

void FallbackFonts::draw_bitmap_glyphs(ImFontAtlas& atlas) {
    std::vector<Reserved> reserved = std::exchange(reserved_, {});
    if (reserved.empty()) return;
    if (!atlas.TexPixelsRGBA32) {
        // Built as coverage only: the colour copy is made from it (gamma
        // included) and is the one the renderers upload.
        unsigned char* pixels;
        int w, h;
        atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    for (const Reserved& r : reserved) {
        const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(r.rect);
        if (!rect || !rect->IsPacked()) continue;
        for (int y = 0; y < r.height; ++y)
            std::copy_n(r.pixels.data() + static_cast<std::size_t>(y) * r.width, r.width,
                        atlas.TexPixelsRGBA32 + static_cast<std::size_t>(rect->Y + y) * atlas.TexWidth + rect->X);
        if (const ImFontGlyph* g = r.font->FindGlyphNoFallback(static_cast<ImWchar>(r.c)))
            const_cast<ImFontGlyph*>(g)->Colored = 1;
    }
}

}  // namespace varnolt::term
