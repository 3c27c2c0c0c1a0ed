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
#include <iterator>
#include <span>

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
    // Scripts the fonts above lack: Indic, Thai and Lao, Hangul.
    {"Nirmala.ttf", nullptr, false},
    {"NotoSansDevanagari-Regular.ttf", "/usr/share/fonts/truetype/noto", false},
    {"LeelawUI.ttf", nullptr, false},
    {"NotoSansThai-Regular.ttf", "/usr/share/fonts/truetype/noto", false},
    {"malgun.ttf", nullptr, false},
    {"NanumGothicCoding.ttf", "/usr/share/fonts/truetype/nanum", false},
    {"msgothic.ttc", nullptr, true},
    {"NotoSansCJK-Regular.ttc", "/usr/share/fonts/opentype/noto", true},
    {"DroidSansFallbackFull.ttf", "/usr/share/fonts/truetype/droid", true},
};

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

// Scripts with thousands of characters come one by one; the rest by block.
bool asked_singly(char32_t c) {
    return c >= 0x10000 || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

constexpr char32_t kBlock = 128;

}  // namespace

void GlyphRequests::set_pixel_size(float px) {
    const double scale = px > 24 ? (24.0 * 24.0) / (double(px) * px) : 1.0;
    limit_ = static_cast<std::size_t>(kMaxGlyphs * scale);
}

void GlyphRequests::add(char32_t c) {
    if (c < 0x80 || c > 0x10FFFF || count_ >= limit_) return;
    if (c >= 0x10000) {
        const auto it = std::lower_bound(asked_beyond_.begin(), asked_beyond_.end(), c);
        if (it != asked_beyond_.end() && *it == c) return;
        asked_beyond_.insert(it, c);
        insert(c, c);
        return;
    }
    if (asked_bmp_[c]) return;
    if (asked_singly(c)) {
        asked_bmp_[c] = true;
        insert(c, c);
        return;
    }
    const char32_t first = c / kBlock * kBlock, last = first + kBlock - 1;
    for (char32_t x = first; x <= last; ++x) asked_bmp_[x] = true;
    insert(first, last);
}

void GlyphRequests::insert(char32_t first, char32_t last) {
    count_ += last - first + 1;
    pending_ = true;
    // Sorted and merged, so the atlas gets as few ranges as possible.
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), std::make_pair(first, last));
    it = ranges_.insert(it, {first, last});
    if (it != ranges_.begin() && std::prev(it)->second + 1 >= it->first) {
        std::prev(it)->second = std::max(std::prev(it)->second, it->second);
        it = std::prev(ranges_.erase(it));
    }
    while (std::next(it) != ranges_.end() && it->second + 1 >= std::next(it)->first) {
        it->second = std::max(it->second, std::next(it)->second);
        ranges_.erase(std::next(it));
    }
}

void GlyphRequests::clear() {
    const std::size_t limit = limit_;
    *this = GlyphRequests{};
    limit_ = limit;
}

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
    const bool glyphs_asked = requests_.take_pending() | ui_requests_.take_pending();
    if (!pair_changed && size == baked_size_ && ui_size == baked_ui_size_ && !glyphs_asked) return result;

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
    requests_.set_pixel_size(size);
    build(atlas, custom_.empty() ? nullptr : &custom_, text_gamma, size, ui_size);
    applied_ = std::make_pair(installed_font, text_gamma);
    baked_size_ = size;
    baked_ui_size_ = ui_size;
    result.atlas_changed = true;
    return result;
}

void TermFonts::build(ImFontAtlas& atlas, const FontBytes* custom, float gamma, float size, float ui_size) {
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

    atlas.Clear();
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;

    const auto add = [&](const unsigned char* data, std::size_t n, float px, const ImWchar* ranges, bool merge) {
        ImFontConfig c = cfg;
        c.MergeMode = merge;
        return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(n), px, &c, ranges);
    };
    // Each family's ranges: its base set, then whatever was asked for. Every
    // font of a family gets them all; the first that has a glyph gives it.
    static_assert(sizeof(ImWchar) == sizeof(std::uint32_t));
    make_ranges(term_ranges_, kTermBaseRanges, requests_);
    make_ranges(ui_ranges_, kInterfaceRanges, ui_requests_);
    const ImWchar* term_ranges = reinterpret_cast<const ImWchar*>(term_ranges_.data());
    const ImWchar* ui_ranges = reinterpret_cast<const ImWchar*>(ui_ranges_.data());

    // The interface font comes first: Dear ImGui's default font is Fonts[0].
    auto ui = shell::dejavu_sans_ttf();
    ui_font_ = add(ui.data(), ui.size(), ui_size, ui_ranges, false);
    for (const auto& fb : fallbacks_) add(fb.bytes.data(), fb.bytes.size(), ui_size, ui_ranges, true);

    auto hack = shell::hack_regular_ttf();
    if (custom) {
        term_font_ = add(custom->data(), custom->size(), size, term_ranges, false);
        add(hack.data(), hack.size(), size, term_ranges, true);
    } else {
        term_font_ = add(hack.data(), hack.size(), size, term_ranges, false);
    }
    add(ui.data(), ui.size(), size, term_ranges, true);
    for (const auto& fb : fallbacks_) add(fb.bytes.data(), fb.bytes.size(), size, term_ranges, true);

    if (!atlas.Build()) {
        // A fallback the rasteriser cannot open fails the whole build: retry
        // with the built-in fonts only.
        fallbacks_.clear();
        atlas.Clear();
        ui_font_ = add(ui.data(), ui.size(), ui_size, ui_ranges, false);
        term_font_ = add(hack.data(), hack.size(), size, term_ranges, false);
        add(ui.data(), ui.size(), size, term_ranges, true);
        atlas.Build();
    }
    apply_text_gamma(atlas, gamma);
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
