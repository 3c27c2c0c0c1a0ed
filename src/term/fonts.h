// The terminal's font family "term" and the interface font, installed into
// Dear ImGui's atlas, with the text gamma applied to glyph coverage.
//
// "term" is: the user's font file when set (checked first), then the
// built-in Hack, then whatever fallback fonts the machine has for what Hack
// lacks (symbols, other scripts, CJK). Only Latin, Greek, Cyrillic,
// punctuation, arrows and box drawing are baked up front; every other
// character is asked for when the terminal first draws it (GlyphRequests)
// and baked before the next frame, from the first font that has it. The
// interface font works the same way for the texts it is shown. The atlas is
// rebuilt only before a frame: when the font, the gamma or the pixel size
// changed, or glyphs were asked for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/settings.h"

struct ImFont;
struct ImFontAtlas;

namespace varnolt::term {

using FontBytes = std::vector<unsigned char>;

// Reads `path` and checks that it is a TrueType/OpenType font (or a
// collection, whose first face counts) with valid head, hhea and maxp
// tables that declares itself monospaced in its post table.
Result<FontBytes> load_font_file(const std::string& path);
// The checks alone, on bytes already read.
Status check_font_bytes(const FontBytes& bytes);

// Known system fonts for the font menu: display name and file name.
struct KnownFont {
    std::string_view display_name;
    std::string_view file_name;
};
inline constexpr KnownFont kKnownFonts[] = {
    {"Consolas", "consola.ttf"},
    {"Cascadia Mono", "CascadiaMono.ttf"},
    {"Cascadia Code", "CascadiaCode.ttf"},
    {"Lucida Console", "lucon.ttf"},
};

// %WINDIR%\Fonts, then %LOCALAPPDATA%\Microsoft\Windows\Fonts; a folder
// whose variable is unset is left out.
std::vector<std::filesystem::path> font_directories();

// The known fonts present on this computer, in table order, each at the
// first folder that has it.
struct FoundFont {
    std::string display_name;
    std::filesystem::path path;
};
std::vector<FoundFont> find_known_fonts();

// Maps glyph coverage to opacity: coverage^gamma (1.0 = unchanged, higher =
// thinner). Applied to the glyphs of every font in the atlas after Build().
void apply_text_gamma(ImFontAtlas& atlas, float gamma);

// Characters the terminal drew that the atlas has no glyph for. Letters of
// small scripts bring their whole block of 128 (Hebrew text asks once, not
// letter by letter); CJK ideographs, Hangul syllables and characters beyond
// the BMP come one by one.
class GlyphRequests {
public:
    // Code points a session may add to the atlas at text sizes up to 24
    // pixels (fewer, by area, at larger ones); beyond this, what is missing
    // stays missing. A host printing every character of Unicode would
    // otherwise grow the atlas and its rebuilds without bound.
    static constexpr std::size_t kMaxGlyphs = 8192;
    void set_pixel_size(float px);

    // Asks for `c` (a no-op when asked before or over the budget).
    void add(char32_t c);
    // Something was asked for since the last take_pending().
    bool pending() const { return pending_; }
    bool take_pending() { return std::exchange(pending_, false); }
    // Everything asked for so far, as sorted inclusive ranges.
    const std::vector<std::pair<char32_t, char32_t>>& ranges() const { return ranges_; }
    std::size_t count() const { return count_; }
    void clear();

private:
    void insert(char32_t first, char32_t last);

    std::vector<bool> asked_bmp_ = std::vector<bool>(0x10000);
    std::vector<char32_t> asked_beyond_;  // sorted
    std::vector<std::pair<char32_t, char32_t>> ranges_;
    std::size_t count_ = 0;
    std::size_t limit_ = kMaxGlyphs;
    bool pending_ = false;
};

struct FontApplyResult {
    bool atlas_changed = false;
    // The font file failed: term_font must be emptied and the settings saved.
    bool term_font_reset = false;
    std::string status;  // set with term_font_reset
};

class TermFonts {
public:
    TermFonts();
    ~TermFonts();
    TermFonts(const TermFonts&) = delete;
    TermFonts& operator=(const TermFonts&) = delete;
    // Moved only while no atlas build runs; the fonts stay in their atlas.
    TermFonts(TermFonts&&) noexcept;
    TermFonts& operator=(TermFonts&&) noexcept;

    // Called before ImGui::NewFrame. Rebuilds the current context's atlas
    // when (term_font, text_gamma) differs from what was applied, when the
    // terminal size in pixels changed (glyphs are baked per size: the size
    // in points times `scale`, the window's pixels per point), or when the
    // terminal asked for glyphs.
    FontApplyResult prepare(const std::string& term_font, float text_gamma, float font_size, float scale = 1.0f);
    // As prepare(), into `atlas`, which need not belong to any ImGui context:
    // the first atlas is built on a thread of its own while the window is
    // made, and becomes the context's when that is created. Later calls of
    // prepare() must then find this same atlas as the context's.
    FontApplyResult prepare_into(ImFontAtlas& atlas, const std::string& term_font, float text_gamma,
                                 float font_size, float scale = 1.0f);

    // Where the terminal asks for glyphs (ShowArgs::glyphs).
    GlyphRequests& glyph_requests() { return requests_; }
    // Texts from outside shown in the interface (names, messages, typed
    // characters): glyphs the interface font lacks are baked before the next
    // frame. Cheap for text the font already covers.
    void want_ui_text(std::string_view utf8);
    void want_ui_char(char32_t c);
    bool ui_glyphs_pending() const { return ui_requests_.pending(); }

    // The "term" font (nullptr before the first prepare) and the interface font.
    ImFont* term_font() const { return term_font_; }
    ImFont* ui_font() const { return ui_font_; }

    // The pair last installed, none before the first prepare.
    const std::optional<std::pair<std::string, float>>& applied() const { return applied_; }

private:
    void build(ImFontAtlas& atlas, const FontBytes* custom, float gamma, float size, float ui_size);

    std::optional<std::pair<std::string, float>> applied_;
    float baked_size_ = 0;
    float baked_ui_size_ = 0;
    FontBytes custom_;  // the checked user font, kept while the atlas may read it
    struct Fallback {
        FontBytes bytes;
        bool cjk = false;
    };
    std::vector<Fallback> fallbacks_;
    bool fallbacks_loaded_ = false;
    GlyphRequests requests_;
    GlyphRequests ui_requests_;
    // ImWchar pairs the atlas reads whenever it builds.
    std::vector<std::uint32_t> term_ranges_;
    std::vector<std::uint32_t> ui_ranges_;
    ImFont* term_font_ = nullptr;
    ImFont* ui_font_ = nullptr;
};

// The frame loop's "Apply fonts" step, before ImGui::NewFrame. A font file
// that cannot be used is reported in `status` ("Шрифт терминала не
// применён: ..."), `settings.term_font` is emptied and `save` is called (its
// failure is not reported). Returns true when the atlas changed, so the
// renderer uploads it again.
bool apply_fonts(TermFonts& fonts, Settings& settings, std::string& status,
                 const std::function<void(const Settings&)>& save, float scale = 1.0f);

}  // namespace varnolt::term
