// The terminal's font family "term" and the interface font, installed into
// Dear ImGui's atlas, with the text gamma applied to glyph coverage.
//
// "term" is: the user's font file when set (checked first), then the
// built-in Hack, then the interface font, then whatever installed fonts the
// system finds for what those lack (fallback_fonts.h). Beside it, "term
// bold": the bold face of the same font (Hack Bold, or the user's font's own
// bold face), or the regular face emboldened where the font has none. Only
// Latin, Greek, Cyrillic, punctuation, arrows and box drawing are baked up
// front; every other character is asked for when the terminal first draws
// it (GlyphRequests) and baked before the next frame, from the first font
// that has it; one that none of them has is looked up in the installed
// fonts once. The interface font works the same way for the texts it is
// shown. The atlas is rebuilt only before a frame: when the font, the gamma
// or the pixel size changed, or glyphs were asked for.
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
#include "term/fallback_fonts.h"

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
// the BMP come one by one. A character still missing once its block was
// baked is looked up in the installed fonts, once.
class GlyphRequests {
public:
    // Code points a session may add to the atlas at text sizes up to 24
    // pixels (fewer, by area, at larger ones); beyond this, what is missing
    // stays missing. A host printing every character of Unicode would
    // otherwise grow the atlas and its rebuilds without bound. Look-ups in
    // the installed fonts count too.
    static constexpr std::size_t kMaxGlyphs = 8192;
    void set_pixel_size(float px);

    // Asks for `c`, which the font has no glyph for. True while it may still
    // come (asked now, or waiting for the work before the next frame); false
    // once it was baked and looked up in vain, or the budget is spent: then
    // no font has it and it is drawn as an empty box.
    bool add(char32_t c);
    // Something was asked for since the last take_pending().
    bool pending() const { return pending_; }
    // Asks once for a colour glyph of `c`, which the font has in black and
    // white only (an emoji from a text font).
    void want_colour(char32_t c);
    // Clears pending(); true when new characters were asked for, which the
    // atlas must be rebuilt to bake.
    bool take_pending() {
        pending_ = false;
        return std::exchange(ranges_changed_, false);
    }
    // Characters to look up in the installed fonts, oldest first.
    std::vector<GlyphLookup> take_lookups() { return std::exchange(lookups_, {}); }
    // Everything asked for so far, as sorted inclusive ranges.
    const std::vector<std::pair<char32_t, char32_t>>& ranges() const { return ranges_; }
    std::size_t count() const { return count_; }
    void clear();

private:
    bool asked(char32_t c) const;
    void insert(char32_t first, char32_t last);

    std::vector<bool> asked_bmp_ = std::vector<bool>(0x10000);
    std::vector<char32_t> asked_beyond_;  // sorted
    std::vector<char32_t> looked_up_;     // sorted
    std::vector<char32_t> colour_asked_;  // sorted
    std::vector<GlyphLookup> lookups_;
    std::vector<std::pair<char32_t, char32_t>> ranges_;
    std::size_t count_ = 0;
    std::size_t limit_ = kMaxGlyphs;
    bool pending_ = false;
    bool ranges_changed_ = false;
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
    FontApplyResult prepare_into(ImFontAtlas& atlas, const std::string& term_font, float text_gamma, float font_size,
                                 float scale = 1.0f);

    // Where the terminal asks for glyphs (ShowArgs::glyphs).
    GlyphRequests& glyph_requests() { return requests_; }
    // Texts from outside shown in the interface (names, messages, typed
    // characters): glyphs the interface font lacks are baked before the next
    // frame. Cheap for text the font already covers.
    void want_ui_text(std::string_view utf8);
    void want_ui_char(char32_t c);
    bool ui_glyphs_pending() const { return ui_requests_.pending(); }

    // The "term" font (nullptr before the first prepare), its bold face and
    // the interface font.
    ImFont* term_font() const { return term_font_; }
    ImFont* term_bold_font() const { return term_bold_; }
    ImFont* ui_font() const { return ui_font_; }

    // The pair last installed, none before the first prepare.
    const std::optional<std::pair<std::string, float>>& applied() const { return applied_; }

private:
    void build(ImFontAtlas& atlas, float gamma, float size, float ui_size);

    std::optional<std::pair<std::string, float>> applied_;
    float baked_size_ = 0;
    float baked_ui_size_ = 0;
    // The checked user font and its family's installed bold face (empty when
    // none), kept while the atlas may read them.
    FontBytes custom_;
    FontBytes custom_bold_;
    FallbackFonts fallbacks_;
    GlyphRequests requests_;
    GlyphRequests ui_requests_;
    // ImWchar pairs the atlas reads whenever it builds.
    std::vector<std::uint32_t> term_ranges_;
    std::vector<std::uint32_t> ui_ranges_;
    ImFont* term_font_ = nullptr;
    ImFont* term_bold_ = nullptr;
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
