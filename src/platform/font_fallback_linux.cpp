// fontconfig. The installed fonts are sorted once, by how well they match
// "monospace", and kept with their character sets; a character is then
// looked up by walking that order, as terminals on this system do, instead
// of a sort per character (several milliseconds each with a few hundred
// fonts installed).
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "platform/font_fallback.h"

namespace varnolt::platform {

namespace {

struct Candidate {
    SystemFont font;
    FcCharSet* charset;  // owned by the font set below
    bool colour;
};

// A configuration of our own rather than the library's default one, which
// it keeps for the life of the process.
struct InstalledFonts {
    FcConfig* config = nullptr;
    FcFontSet* set = nullptr;
    std::vector<Candidate> order;  // monospaced first, then fontconfig's order

    InstalledFonts() {
        config = FcInitLoadConfigAndFonts();
        if (!config) return;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("monospace"));
        if (!pattern) return;
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
        FcPatternDestroy(pattern);
        if (!set) return;
        std::vector<Candidate> others;
        for (int i = 0; i < set->nfont; ++i) {
            FcPattern* f = set->fonts[i];
            FcChar8* file = nullptr;
            FcCharSet* charset = nullptr;
            if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            if (FcPatternGetCharSet(f, FC_CHARSET, 0, &charset) != FcResultMatch || !charset) continue;
            int index = 0, spacing = FC_PROPORTIONAL;
            FcBool colour = FcFalse;
            FcPatternGetInteger(f, FC_INDEX, 0, &index);
            FcPatternGetInteger(f, FC_SPACING, 0, &spacing);
            FcPatternGetBool(f, FC_COLOR, 0, &colour);
            Candidate c{{std::filesystem::path(reinterpret_cast<const char*>(file)), index & 0xFFFF},
                        charset,
                        colour == FcTrue};
            (spacing == FC_MONO || spacing == FC_DUAL ? order : others).push_back(std::move(c));
        }
        order.insert(order.end(), others.begin(), others.end());
    }
    ~InstalledFonts() {
        if (set) FcFontSetDestroy(set);
        if (config) FcConfigDestroy(config);
    }
};

std::mutex g_mutex;

InstalledFonts& installed() {
    static InstalledFonts fonts;
    return fonts;
}

}  // namespace

std::vector<SystemFont> fonts_for_char(char32_t c, bool prefer_colour, std::size_t max) {
    std::lock_guard lock(g_mutex);
    std::vector<SystemFont> found;
    const auto collect = [&](bool colour_pass) {
        for (const Candidate& cand : installed().order) {
            if (found.size() >= max) return;
            if (colour_pass != cand.colour) continue;
            if (!FcCharSetHasChar(cand.charset, c)) continue;
            if (std::find(found.begin(), found.end(), cand.font) == found.end()) found.push_back(cand.font);
        }
    };
    collect(prefer_colour);
    collect(!prefer_colour);
    return found;
}

std::optional<SystemFont> bold_face_of(const SystemFont& regular) {
    std::lock_guard lock(g_mutex);
    FcConfig* config = installed().config;
    if (!config) return std::nullopt;
    int count = 0;
    const std::string file = regular.file.string();
    FcPattern* query =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(file.c_str()), regular.face_index, nullptr, &count);
    if (!query) return std::nullopt;
    FcChar8* family = nullptr;
    std::string family_name;
    if (FcPatternGetString(query, FC_FAMILY, 0, &family) == FcResultMatch && family)
        family_name = reinterpret_cast<const char*>(family);
    FcPatternDestroy(query);
    if (family_name.empty()) return std::nullopt;

    FcPattern* want = FcPatternCreate();
    FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(family_name.c_str()));
    FcPatternAddInteger(want, FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddInteger(want, FC_SLANT, FC_SLANT_ROMAN);
    FcConfigSubstitute(config, want, FcMatchPattern);
    FcDefaultSubstitute(want);
    FcResult result;
    FcPattern* match = FcFontMatch(config, want, &result);
    FcPatternDestroy(want);
    if (!match) return std::nullopt;
    std::optional<SystemFont> bold;
    FcChar8* got_family = nullptr;
    FcChar8* got_file = nullptr;
    int weight = 0, slant = FC_SLANT_ROMAN, index = 0;
    // fontconfig always answers with something: only the same family's own
    // bold face counts, never a substitute or the regular face again.
    if (FcPatternGetString(match, FC_FAMILY, 0, &got_family) == FcResultMatch && got_family &&
        family_name == reinterpret_cast<const char*>(got_family) &&
        FcPatternGetString(match, FC_FILE, 0, &got_file) == FcResultMatch && got_file &&
        FcPatternGetInteger(match, FC_WEIGHT, 0, &weight) == FcResultMatch && weight >= FC_WEIGHT_DEMIBOLD) {
        FcPatternGetInteger(match, FC_SLANT, 0, &slant);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        SystemFont f{std::filesystem::path(reinterpret_cast<const char*>(got_file)), index & 0xFFFF};
        if (slant == FC_SLANT_ROMAN && !(f == regular)) bold = std::move(f);
    }
    FcPatternDestroy(match);
    return bold;
}

}  // namespace varnolt::platform
