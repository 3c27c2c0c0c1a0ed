#include "term/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/file.h"
#include "base/path_text.h"
#include "platform/platform.h"
#include "shell/builtin_fonts.h"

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

// Fallbacks for characters Hack lacks, in the order they are asked. Each is
// looked up in the Windows font folders and then in the usual Linux places;
// whatever is missing is skipped.
struct FallbackFont {
    const char* file;
    const char* linux_dir;
    bool cjk;
};
constexpr FallbackFont kFallbackFonts[] = {
    {"DejaVuSansMono.ttf", "/usr/share/fonts/truetype/dejavu", false},
    {"seguisym.ttf", nullptr, false},
    {"NotoSansSymbols-Regular.ttf", "/usr/share/fonts/truetype/noto", false},
    {"NotoSansSymbols2-Regular.ttf", "/usr/share/fonts/truetype/noto", false},
    {"NotoSansMath-Regular.ttf", "/usr/share/fonts/truetype/noto", false},
    {"msgothic.ttc", nullptr, true},
    {"NotoSansCJK-Regular.ttc", "/usr/share/fonts/opentype/noto", true},
    {"DroidSansFallbackFull.ttf", "/usr/share/fonts/truetype/droid", true},
};

// Above U+00FF: Greek and Cyrillic, general punctuation up to the end of the
// miscellaneous symbols and arrows, and the pictographic planes.
constexpr ImWchar kSymbolRanges[] = {0x0020, 0x052F, 0x1E00,  0x2BFF,  0x2E00, 0x2E7F,
                                     0xFFFD, 0xFFFD, 0x1F000, 0x1FAFF, 0};
constexpr ImWchar kInterfaceRanges[] = {0x0020, 0x00FF, 0x0100, 0x052F, 0x2000, 0x206F, 0x2190, 0x21FF,
                                        0x2500, 0x25FF, 0x2600, 0x26FF, 0xFFFD, 0xFFFD, 0};
constexpr ImWchar kTermRanges[] = {0x0020, 0x052F, 0x1E00, 0x2BFF, 0xFFFD, 0xFFFD, 0};
constexpr float kInterfaceFontSize = 16.0f;

}  // namespace

TermFonts::TermFonts() = default;
TermFonts::~TermFonts() = default;

FontApplyResult TermFonts::prepare(const std::string& term_font, float text_gamma, float font_size) {
    FontApplyResult result;
    const float size = std::round(std::clamp(font_size, 4.0f, 96.0f));
    const bool pair_changed = !applied_ || applied_->first != term_font || applied_->second != text_gamma;
    if (!pair_changed && size == baked_size_) return result;

    std::string installed_font = term_font;
    if (pair_changed) {
        custom_.clear();
        if (!term_font.empty()) {
            auto loaded = load_font_file(term_font);
            if (loaded) {
                custom_ = std::move(*loaded);
            } else {
                result.term_font_reset = true;
                result.status = "Шрифт терминала не применён: " + loaded.error().chain();
                installed_font.clear();
            }
        }
    }
    build(custom_.empty() ? nullptr : &custom_, text_gamma, size);
    applied_ = std::make_pair(installed_font, text_gamma);
    baked_size_ = size;
    result.atlas_changed = true;
    return result;
}

void TermFonts::build(const FontBytes* custom, float gamma, float size) {
    if (!fallbacks_loaded_) {
        fallbacks_loaded_ = true;
        auto dirs = font_directories();
        for (const FallbackFont& f : kFallbackFonts) {
            std::vector<std::filesystem::path> places;
            for (const auto& d : dirs) places.push_back(d / f.file);
            if (f.linux_dir) places.push_back(std::filesystem::path(f.linux_dir) / f.file);
            for (const auto& p : places) {
                std::error_code ec;
                if (!std::filesystem::is_regular_file(p, ec)) continue;
                auto text = read_file(p);
                if (!text) continue;
                FontBytes bytes(text->begin(), text->end());
                // A broken system font must not take the whole atlas down.
                if (!rasteriser_accepts(bytes)) continue;
                fallbacks_.push_back({std::move(bytes), f.cjk});
                break;
            }
        }
    }

    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;

    const auto add = [&](const unsigned char* data, std::size_t n, float px, const ImWchar* ranges, bool merge) {
        ImFontConfig c = cfg;
        c.MergeMode = merge;
        return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(n), px, &c, ranges);
    };
    const auto add_fallbacks = [&](float px) {
        for (const auto& fb : fallbacks_)
            add(fb.bytes.data(), fb.bytes.size(), px,
                fb.cjk ? atlas.GetGlyphRangesChineseSimplifiedCommon() : kSymbolRanges, true);
    };

    // The interface font comes first: Dear ImGui's default font is Fonts[0].
    auto ui = shell::dejavu_sans_ttf();
    ui_font_ = add(ui.data(), ui.size(), kInterfaceFontSize, kInterfaceRanges, false);
    add_fallbacks(kInterfaceFontSize);

    auto hack = shell::hack_regular_ttf();
    if (custom) {
        term_font_ = add(custom->data(), custom->size(), size, kTermRanges, false);
        add(hack.data(), hack.size(), size, kTermRanges, true);
    } else {
        term_font_ = add(hack.data(), hack.size(), size, kTermRanges, false);
    }
    add(ui.data(), ui.size(), size, kSymbolRanges, true);
    add_fallbacks(size);

    if (!atlas.Build()) {
        // A fallback the rasteriser cannot open fails the whole build: retry
        // with the built-in fonts only.
        fallbacks_.clear();
        atlas.Clear();
        ui_font_ = add(ui.data(), ui.size(), kInterfaceFontSize, kInterfaceRanges, false);
        term_font_ = add(hack.data(), hack.size(), size, kTermRanges, false);
        add(ui.data(), ui.size(), size, kSymbolRanges, true);
        atlas.Build();
    }
    apply_text_gamma(atlas, gamma);
}

bool apply_fonts(TermFonts& fonts, Settings& settings, std::string& status,
                 const std::function<void(const Settings&)>& save) {
    FontApplyResult r = fonts.prepare(settings.term_font, settings.text_gamma, settings.font_size);
    if (r.term_font_reset) {
        status = std::move(r.status);
        settings.term_font.clear();
        if (save) save(settings);
    }
    return r.atlas_changed;
}

}  // namespace varnolt::term
