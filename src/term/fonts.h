// The terminal's font family "term" and the interface font, installed into
// Dear ImGui's atlas, with the text gamma applied to glyph coverage.
//
// "term" is: the user's font file when set (checked first), then the
// built-in Hack, then whatever fallback fonts the machine has for what Hack
// lacks (symbols, CJK). The atlas is rebuilt only before a frame, when the
// font, the gamma or the pixel size changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

    // Called before ImGui::NewFrame. Rebuilds the current context's atlas
    // when (term_font, text_gamma) differs from what was applied, or when the
    // terminal size in pixels changed (glyphs are baked per size).
    FontApplyResult prepare(const std::string& term_font, float text_gamma, float font_size);

    // The "term" font (nullptr before the first prepare) and the interface font.
    ImFont* term_font() const { return term_font_; }
    ImFont* ui_font() const { return ui_font_; }

    // The pair last installed, none before the first prepare.
    const std::optional<std::pair<std::string, float>>& applied() const { return applied_; }

private:
    void build(const FontBytes* custom, float gamma, float size);

    std::optional<std::pair<std::string, float>> applied_;
    float baked_size_ = 0;
    FontBytes custom_;  // the checked user font, kept while the atlas may read it
    struct Fallback {
        FontBytes bytes;
        bool cjk = false;
    };
    std::vector<Fallback> fallbacks_;
    bool fallbacks_loaded_ = false;
    ImFont* term_font_ = nullptr;
    ImFont* ui_font_ = nullptr;
};

// The frame loop's "Apply fonts" step, before ImGui::NewFrame. A font file
// that cannot be used is reported in `status` ("Шрифт терминала не
// применён: ..."), `settings.term_font` is emptied and `save` is called (its
// failure is not reported). Returns true when the atlas changed, so the
// renderer uploads it again.
bool apply_fonts(TermFonts& fonts, Settings& settings, std::string& status,
                 const std::function<void(const Settings&)>& save);

}  // namespace varnolt::term
