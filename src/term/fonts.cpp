#include "term/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>

#include "base/file.h"
#include "base/path_text.h"
#include "platform/font_fallback.h"
#include "platform/platform.h"
#include "shell/builtin_fonts.h"

extern const unsigned char varnolt_hack_bold[];
extern const std::size_t varnolt_hack_bold_size;

namespace varnolt::term {

namespace {

// FreeType is built here without its own error strings; its header can
// produce the table.
const char* freetype_error_text(FT_Error err) {
#undef FTERRORS_H_
#undef FT_ERR_PROTOS_DEFINED
#define FT_ERROR_START_LIST switch (err) {
#define FT_ERRORDEF(e, v, s) \
    case v:                  \
        return s;
#define FT_ERROR_END_LIST }
#include FT_ERRORS_H
    return "unknown error";
}

Error not_a_font(FT_Error err) {
    return Error(std::string("не шрифт или неподдерживаемый формат: ") + freetype_error_text(err));
}

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct FreeTypeLibrary {
    FT_Library lib = nullptr;
    FreeTypeLibrary() { FT_Init_FreeType(&lib); }
    ~FreeTypeLibrary() {
        if (lib) FT_Done_FreeType(lib);
    }
};

// The raw bytes of a table of the face, or an error.
Result<std::vector<unsigned char>> sfnt_table(FT_Face face, FT_ULong tag) {
    FT_ULong length = 0;
    if (FT_Error err = FT_Load_Sfnt_Table(face, tag, 0, nullptr, &length)) return not_a_font(err);
    std::vector<unsigned char> table(length);
    if (FT_Error err = FT_Load_Sfnt_Table(face, tag, 0, table.data(), &length)) return not_a_font(err);
    return table;
}

}  // namespace

Status check_font_bytes(const FontBytes& bytes) {
    // FreeType also reads Type 1, BDF, WOFF and more; only sfnt fonts and
    // collections are accepted.
    static constexpr std::array<const char*, 4> kSignatures = {"\x00\x01\x00\x00", "OTTO", "true", "ttcf"};
    bool signed_ok = false;
    if (bytes.size() >= 4)
        for (const char* sig : kSignatures) signed_ok = signed_ok || std::memcmp(bytes.data(), sig, 4) == 0;
    if (!signed_ok) return not_a_font(FT_Err_Unknown_File_Format);

    FreeTypeLibrary ft;
    if (!ft.lib) return Error("FreeType недоступен");
    FT_Face face = nullptr;
    if (FT_Error err = FT_New_Memory_Face(ft.lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face))
        return not_a_font(err);
    struct FaceGuard {
        FT_Face f;
        ~FaceGuard() { FT_Done_Face(f); }
    } guard{face};

    for (FT_ULong tag : {TTAG_head, TTAG_hhea, TTAG_maxp}) {
        auto table = sfnt_table(face, tag);
        if (!table) return table.take_error();
    }
    if (!FT_IS_SFNT(face)) return not_a_font(FT_Err_Unknown_File_Format);
    // The rasteriser looks glyphs up by Unicode; a font without such a map
    // would fail the whole atlas later.
    if (FT_Error err = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) return not_a_font(err);

    static const Error kNotMono("шрифт не моноширинный: колонки терминала поехали бы");
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, TTAG_post, 0, nullptr, &length) != 0 || length < 16) return kNotMono;
    std::vector<unsigned char> post(length);
    if (FT_Load_Sfnt_Table(face, TTAG_post, 0, post.data(), &length) != 0) return kNotMono;
    // post: version, italicAngle, underlinePosition, underlineThickness, isFixedPitch (uint32 at 12).
    if (be32(post.data() + 12) == 0) return kNotMono;
    return {};
}

namespace {

// Whether the rasteriser can use a (fallback) font at all.
bool rasteriser_accepts(const FontBytes& bytes) {
    FreeTypeLibrary ft;
    FT_Face face = nullptr;
    if (!ft.lib || FT_New_Memory_Face(ft.lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
        return false;
    const bool ok = FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 && FT_IS_SCALABLE(face);
    FT_Done_Face(face);
    return ok;
}

}  // namespace

Result<FontBytes> load_font_file(const std::string& path) {
    auto text = read_file(path_from_utf8(path));
    if (!text) return text.error().wrap("не удалось прочитать " + path);
    FontBytes bytes(text->begin(), text->end());
    VARNOLT_TRY(check_font_bytes(bytes));
    return bytes;
}

std::vector<std::filesystem::path> font_directories() {
    std::vector<std::filesystem::path> dirs;
    if (auto windir = platform::environment_text("WINDIR")) dirs.push_back(path_from_utf8(*windir) / "Fonts");
    if (auto local = platform::environment_text("LOCALAPPDATA"))
        dirs.push_back(path_from_utf8(*local) / "Microsoft" / "Windows" / "Fonts");
    return dirs;
}

std::vector<FoundFont> find_known_fonts() {
    std::vector<FoundFont> found;
    const auto dirs = font_directories();
    for (const KnownFont& font : kKnownFonts) {
        for (const auto& dir : dirs) {
            std::error_code ec;
            const auto path = dir / std::string(font.file_name);
            if (std::filesystem::is_regular_file(path, ec)) {
                found.push_back({std::string(font.display_name), path});
                break;
            }
        }
    }
    return found;
}

void apply_text_gamma(ImFontAtlas& atlas, float gamma) {
    if (!(gamma > 0) || std::fabs(gamma - 1.0f) < 1e-4f) return;
    std::array<unsigned char, 256> lut{};
    for (int i = 0; i < 256; ++i)
        lut[i] = static_cast<unsigned char>(std::lround(255.0 * std::pow(i / 255.0, static_cast<double>(gamma))));
    const int w = atlas.TexWidth, h = atlas.TexHeight;
    if (w <= 0 || h <= 0) return;
    // Only glyph rectangles: the white pixel and the baked anti-aliased
    // lines of the atlas must keep their coverage.
    for (ImFont* font : atlas.Fonts) {
        for (const ImFontGlyph& g : font->Glyphs) {
            if (g.Colored || !g.Visible) continue;
            const int x0 = std::max(0, static_cast<int>(std::lround(g.U0 * w)));
            const int y0 = std::max(0, static_cast<int>(std::lround(g.V0 * h)));
            const int x1 = std::min(w, static_cast<int>(std::lround(g.U1 * w)));
            const int y1 = std::min(h, static_cast<int>(std::lround(g.V1 * h)));
            for (int y = y0; y < y1; ++y) {
                if (atlas.TexPixelsAlpha8) {
                    unsigned char* row = atlas.TexPixelsAlpha8 + static_cast<std::size_t>(y) * w;
                    for (int x = x0; x < x1; ++x) row[x] = lut[row[x]];
                } else if (atlas.TexPixelsRGBA32) {
                    unsigned int* row = atlas.TexPixelsRGBA32 + static_cast<std::size_t>(y) * w;
                    for (int x = x0; x < x1; ++x) {
                        const unsigned int a = (row[x] >> IM_COL32_A_SHIFT) & 0xFF;
                        row[x] = (row[x] & ~(0xFFu << IM_COL32_A_SHIFT)) |
                                 (static_cast<unsigned int>(lut[a]) << IM_COL32_A_SHIFT);
                    }
                }
            }
        }
    }
}

namespace {

// Baked up front for the interface: Latin, Greek and Cyrillic, punctuation,
// arrows, box drawing, shapes and symbols, and the marks of the SFTP panel's
// toolbar and transfer list (✔ ✖ ⟳ ⬆). Names from outside bring the rest on
// first use.
constexpr ImWchar kInterfaceRanges[] = {0x0020, 0x052F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x26FF, 0x2714,
                                        0x2714, 0x2716, 0x2716, 0x27F3, 0x27F3, 0x2B06, 0x2B06, 0xFFFD, 0xFFFD};
// What the terminal draws nearly always, baked up front: Latin, Greek and
// Cyrillic, punctuation, arrows, box drawing, blocks and shapes. The rest
// comes on first use.
constexpr ImWchar kTermBaseRanges[] = {0x0020, 0x052F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x25FF, 0xFFFD, 0xFFFD};
constexpr float kInterfaceFontSize = 16.0f;

// A zero-terminated range list for the atlas: `base` (pairs), then what was asked.
void make_ranges(std::vector<std::uint32_t>& out, std::span<const ImWchar> base, const GlyphRequests& asked) {
    out.assign(base.begin(), base.end());
    for (const auto& [first, last] : asked.ranges()) {
        out.push_back(first);
        out.push_back(last);
    }
    out.push_back(0);
}

std::span<const unsigned char> hack_bold_ttf() { return {varnolt_hack_bold, varnolt_hack_bold_size}; }

// Emboldening widens each glyph's advance by its stroke, but bold text must
// stay on the cell grid: an advance of one cell and a bit goes back to one
// cell (wide characters keep theirs; they are placed at their own cells).
void keep_bold_in_cells(ImFont* bold, const ImFont* regular) {
    const ImFontGlyph* m = regular ? regular->FindGlyphNoFallback('M') : nullptr;
    if (!bold || !m) return;
    const float cell = m->AdvanceX;
    bool changed = false;
    for (ImFontGlyph& g : bold->Glyphs) {
        if (g.AdvanceX > cell && g.AdvanceX <= cell * 1.25f) {
            g.AdvanceX = cell;
            changed = true;
        }
    }
    if (changed) bold->BuildLookupTable();
}

// The installed bold face of the user's font, when the system knows one.
FontBytes bold_face_bytes(const std::string& path) {
    const auto bold = platform::bold_face_of({path_from_utf8(path), 0});
    if (!bold) return {};
    auto text = read_file(bold->file);
    if (!text) return {};
    FontBytes bytes(text->begin(), text->end());
    // Only a plain single face is used the way the regular one is.
    if (bold->face_index != 0 || !rasteriser_accepts(bytes)) return {};
    return bytes;
}

}  // namespace

TermFonts::TermFonts() = default;
TermFonts::~TermFonts() = default;
TermFonts::TermFonts(TermFonts&&) noexcept = default;
TermFonts& TermFonts::operator=(TermFonts&&) noexcept = default;

FontApplyResult TermFonts::prepare(const std::string& term_font, float text_gamma, float font_size, float scale) {
    return prepare_into(*ImGui::GetIO().Fonts, term_font, text_gamma, font_size, scale);
}

FontApplyResult TermFonts::prepare_into(ImFontAtlas& atlas, const std::string& term_font, float text_gamma,
                                        float font_size, float scale) {
    FontApplyResult result;
    const float size = std::round(std::clamp(font_size, 4.0f, 96.0f) * scale);
    const float ui_size = std::round(kInterfaceFontSize * scale);
    const bool pair_changed = !applied_ || applied_->first != term_font || applied_->second != text_gamma;
    bool glyphs_changed = requests_.take_pending() | ui_requests_.take_pending();
    // What the atlas still lacks once baked is looked up in the installed
    // fonts; a look-up that finds nothing new leaves the atlas as it is.
    std::vector<GlyphLookup> lookups = requests_.take_lookups();
    for (const GlyphLookup& l : ui_requests_.take_lookups()) lookups.push_back(l);
    if (!lookups.empty() && fallbacks_.look_up(lookups)) glyphs_changed = true;
    if (!pair_changed && size == baked_size_ && ui_size == baked_ui_size_ && !glyphs_changed) return result;

    std::string installed_font = term_font;
    if (pair_changed) {
        custom_.clear();
        custom_bold_.clear();
        if (!term_font.empty()) {
            auto loaded = load_font_file(term_font);
            if (loaded) {
                custom_ = std::move(*loaded);
                custom_bold_ = bold_face_bytes(term_font);
            } else {
                result.term_font_reset = true;
                result.status = "Шрифт терминала не применён: " + loaded.error().chain();
                installed_font.clear();
            }
        }
    }
    requests_.set_pixel_size(size);
    build(atlas, text_gamma, size, ui_size);
    applied_ = std::make_pair(installed_font, text_gamma);
    baked_size_ = size;
    baked_ui_size_ = ui_size;
    result.atlas_changed = true;
    return result;
}

void TermFonts::build(ImFontAtlas& atlas, float gamma, float size, float ui_size) {
    atlas.Clear();
    const auto add = [&](std::span<const unsigned char> data, int face, float px, const ImWchar* ranges, bool merge,
                         unsigned flags = 0) {
        ImFontConfig c;
        c.FontDataOwnedByAtlas = false;
        c.MergeMode = merge;
        c.FontNo = face;
        c.FontBuilderFlags = flags;
        return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), px,
                                          &c, ranges);
    };
    // Found fonts follow each family; colour layers (emoji) are drawn in
    // colour. Fonts of colour bitmaps only come as glyphs of their own.
    const auto add_fallbacks = [&](float px, const ImWchar* ranges, unsigned flags) {
        for (const FallbackFont& f : fallbacks_.fonts())
            if (!f.colour_bitmaps)
                add(f.bytes, f.source.face_index, px, ranges, true, flags | ImGuiFreeTypeBuilderFlags_LoadColor);
    };
    // Colour fonts give their emoji ahead of the fonts that have them in
    // black and white (the interface font has many).
    const auto add_colour_fonts = [&](float px) {
        const auto& fonts = fallbacks_.fonts();
        for (std::size_t i = 0; i < fonts.size(); ++i)
            if (fonts[i].colour && !fonts[i].colour_bitmaps && !fonts[i].colour_chars.empty())
                add(fonts[i].bytes, fonts[i].source.face_index, px,
                    reinterpret_cast<const ImWchar*>(fallbacks_.colour_ranges(i)), true,
                    ImGuiFreeTypeBuilderFlags_LoadColor);
    };
    // Each family's ranges: its base set, then whatever was asked for. Every
    // font of a family gets them all; the first that has a glyph gives it.
    static_assert(sizeof(ImWchar) == sizeof(std::uint32_t));
    make_ranges(term_ranges_, kTermBaseRanges, requests_);
    make_ranges(ui_ranges_, kInterfaceRanges, ui_requests_);
    const ImWchar* term_ranges = reinterpret_cast<const ImWchar*>(term_ranges_.data());
    const ImWchar* ui_ranges = reinterpret_cast<const ImWchar*>(ui_ranges_.data());
    const auto ui = shell::dejavu_sans_ttf();
    const auto hack = shell::hack_regular_ttf();
    const auto hack_bold = hack_bold_ttf();
    constexpr unsigned kEmbolden = ImGuiFreeTypeBuilderFlags_Bold;

    // The interface font comes first: Dear ImGui's default font is Fonts[0].
    ui_font_ = add(ui, 0, ui_size, ui_ranges, false);
    add_fallbacks(ui_size, ui_ranges, 0);

    const bool custom = !custom_.empty();
    term_font_ = add(custom ? std::span<const unsigned char>(custom_) : hack, 0, size, term_ranges, false);
    add_colour_fonts(size);
    if (custom) add(hack, 0, size, term_ranges, true);
    add(ui, 0, size, term_ranges, true);
    add_fallbacks(size, term_ranges, 0);
    fallbacks_.reserve_bitmap_glyphs(atlas, term_font_, size);

    // Bold: the font's own bold face, else the font emboldened; what it
    // lacks comes from Hack Bold and the emboldened fallbacks.
    if (custom && !custom_bold_.empty())
        term_bold_ = add(custom_bold_, 0, size, term_ranges, false);
    else if (custom)
        term_bold_ = add(custom_, 0, size, term_ranges, false, kEmbolden);
    else
        term_bold_ = add(hack_bold, 0, size, term_ranges, false);
    add_colour_fonts(size);
    if (custom) add(hack_bold, 0, size, term_ranges, true);
    add(ui, 0, size, term_ranges, true, kEmbolden);
    add_fallbacks(size, term_ranges, kEmbolden);
    fallbacks_.reserve_bitmap_glyphs(atlas, term_bold_, size);

    if (!atlas.Build()) {
        // A font the rasteriser cannot open fails the whole build: retry
        // with the built-in fonts only.
        fallbacks_.clear();
        atlas.Clear();
        ui_font_ = add(ui, 0, ui_size, ui_ranges, false);
        term_font_ = add(hack, 0, size, term_ranges, false);
        add(ui, 0, size, term_ranges, true);
        term_bold_ = add(hack_bold, 0, size, term_ranges, false);
        add(ui, 0, size, term_ranges, true, kEmbolden);
        atlas.Build();
    }
    keep_bold_in_cells(term_bold_, term_font_);
    apply_text_gamma(atlas, gamma);
    fallbacks_.draw_bitmap_glyphs(atlas);
}

void TermFonts::want_ui_text(std::string_view text) {
    if (!ui_font_) return;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Valid sequences only; a broken one shows the fallback glyph anyway.
        const int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        char32_t c = b & (0x7F >> len);
        bool ok = len > 1 && i + len <= text.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            ok = (t & 0xC0) == 0x80;
            c = (c << 6) | (t & 0x3F);
        }
        i += ok ? len : 1;
        if (ok) want_ui_char(c);
    }
}

void TermFonts::want_ui_char(char32_t c) {
    if (ui_font_ && c >= 0x80 && !ui_font_->FindGlyphNoFallback(static_cast<ImWchar>(c))) ui_requests_.add(c);
}

bool apply_fonts(TermFonts& fonts, Settings& settings, std::string& status,
                 const std::function<void(const Settings&)>& save, float scale) {
    FontApplyResult r = fonts.prepare(settings.term_font, settings.text_gamma, settings.font_size, scale);
    if (r.term_font_reset) {
        status = std::move(r.status);
        settings.term_font.clear();
        if (save) save(settings);
    }
    return r.atlas_changed;
}

}  // namespace varnolt::term
