#include "term/fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/builtin_fonts.h"
#include "term/term_view.h"

namespace varnolt::term {
namespace {

namespace fs = std::filesystem;

FontBytes bytes_of(std::span<const unsigned char> s) { return FontBytes(s.begin(), s.end()); }

std::uint32_t be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
void put_be32(unsigned char* p, std::uint32_t v) { p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v; }

// Renames one table of an sfnt font, so the font no longer has it.
FontBytes without_table(FontBytes font, const char* tag) {
    const int tables = (font[4] << 8) | font[5];
    for (int i = 0; i < tables; ++i) {
        unsigned char* rec = font.data() + 12 + 16 * i;
        if (std::memcmp(rec, tag, 4) == 0) std::memcpy(rec, "zzzz", 4);
    }
    return font;
}

// A font collection of the given fonts, in order.
FontBytes collection(const std::vector<FontBytes>& fonts) {
    FontBytes out(12 + 4 * fonts.size(), 0);
    std::memcpy(out.data(), "ttcf", 4);
    put_be32(out.data() + 4, 0x00010000);
    put_be32(out.data() + 8, static_cast<std::uint32_t>(fonts.size()));
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        while (out.size() % 4) out.push_back(0);
        const auto base = static_cast<std::uint32_t>(out.size());
        put_be32(out.data() + 12 + 4 * f, base);
        FontBytes font = fonts[f];
        const int tables = (font[4] << 8) | font[5];
        // Table offsets count from the start of the file.
        for (int i = 0; i < tables; ++i) {
            unsigned char* rec = font.data() + 12 + 16 * i;
            put_be32(rec + 8, be32(rec + 8) + base);
        }
        out.insert(out.end(), font.begin(), font.end());
    }
    return out;
}

class FontFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("varnolt-fonts-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string write(const std::string& name, const FontBytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return p.string();
    }
    fs::path dir_;
};

TEST_F(FontFiles, Checks) {
    const FontBytes hack = bytes_of(shell::hack_regular_ttf());
    const FontBytes dejavu = bytes_of(shell::dejavu_sans_ttf());
    const std::string not_mono = "шрифт не моноширинный: колонки терминала поехали бы";
    struct Case {
        const char* name;
        FontBytes bytes;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"hack.ttf", hack, ""},
        {"proportional.ttf", dejavu, not_mono},
        {"no-post.ttf", without_table(hack, "post"), not_mono},
        {"no-hhea.ttf", without_table(hack, "hhea"),
         "не шрифт или неподдерживаемый формат: horizontal header (hhea) table missing"},
        {"junk.ttf", FontBytes(300, 0x5a), "не шрифт или неподдерживаемый формат: unknown file format"},
        {"cut.ttf", FontBytes(hack.begin(), hack.begin() + 40), "не шрифт или неподдерживаемый формат: "},
        {"empty.ttf", {}, "не шрифт или неподдерживаемый формат: unknown file format"},
        // Only the first face of a collection counts.
        {"mono-first.ttc", collection({hack, dejavu}), ""},
        {"mono-second.ttc", collection({dejavu, hack}), not_mono},
    };
    for (const Case& c : cases) {
        auto r = load_font_file(write(c.name, c.bytes));
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().chain();
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error().chain().substr(0, c.error.size()), c.error) << c.name;
        }
    }
}

TEST_F(FontFiles, MissingFileNamesThePathAsGiven) {
    const std::string path = (dir_ / "gone.ttf").string();
    auto r = load_font_file(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().rfind("не удалось прочитать " + path + ": ", 0), 0u) << r.error().chain();
}

TEST_F(FontFiles, KnownFontsComeFromTheFirstFolderThatHasThem) {
    fs::create_directories(dir_ / "win" / "Fonts");
    fs::create_directories(dir_ / "local" / "Microsoft" / "Windows" / "Fonts");
    write("win/Fonts/consola.ttf", {1});
    write("local/Microsoft/Windows/Fonts/consola.ttf", {1});
    write("local/Microsoft/Windows/Fonts/lucon.ttf", {1});
    ::setenv("WINDIR", (dir_ / "win").string().c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir_ / "local").string().c_str(), 1);
    const auto found = find_known_fonts();
    ::unsetenv("WINDIR");
    ::unsetenv("LOCALAPPDATA");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].display_name, "Consolas");
    EXPECT_EQ(found[0].path, dir_ / "win" / "Fonts" / "consola.ttf");
    EXPECT_EQ(found[1].display_name, "Lucida Console");
    EXPECT_TRUE(font_directories().empty());
}

class Atlas : public FontFiles {
protected:
    void SetUp() override {
        FontFiles::SetUp();
        ctx_ = ImGui::CreateContext();
    }
    void TearDown() override {
        ImGui::DestroyContext(ctx_);
        FontFiles::TearDown();
    }
    // Sum of the coverage of "M" in the term font.
    static long coverage_of_m(ImFont* font) {
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        unsigned char* px;
        int w, h;
        atlas.GetTexDataAsAlpha8(&px, &w, &h);
        const ImFontGlyph* g = font->FindGlyph('M');
        long sum = 0;
        for (int y = static_cast<int>(g->V0 * h); y < static_cast<int>(g->V1 * h); ++y)
            for (int x = static_cast<int>(g->U0 * w); x < static_cast<int>(g->U1 * w); ++x) sum += px[y * w + x];
        return sum;
    }
    ImGuiContext* ctx_ = nullptr;
};

TEST_F(Atlas, BrokenCustomFontFallsBackOnceAndGammaThinsText) {
    TermFonts fonts;
    const std::string gone = (dir_ / "deleted.ttf").string();
    FontApplyResult r = fonts.prepare(gone, 1.0f, 14);
    EXPECT_TRUE(r.atlas_changed);
    EXPECT_TRUE(r.term_font_reset);
    EXPECT_EQ(r.status.rfind("Шрифт терминала не применён: не удалось прочитать " + gone, 0), 0u) << r.status;
    ASSERT_NE(fonts.term_font(), nullptr);
    EXPECT_EQ(fonts.applied()->first, "");
    const long plain = coverage_of_m(fonts.term_font());
    // The caller empties the setting; the next frame has nothing to do.
    EXPECT_FALSE(fonts.prepare("", 1.0f, 14).atlas_changed);

    r = fonts.prepare("", 2.0f, 14);
    EXPECT_TRUE(r.atlas_changed);
    EXPECT_FALSE(r.term_font_reset);
    EXPECT_LT(coverage_of_m(fonts.term_font()), plain);

    // A custom font is put in front; what it lacks comes from the built-in fonts.
    const std::string custom = write("dejavu-mono.ttf", bytes_of(shell::hack_regular_ttf()));
    r = fonts.prepare(custom, 2.0f, 14);
    EXPECT_FALSE(r.term_font_reset);
    EXPECT_EQ(fonts.applied()->first, custom);
    EXPECT_NE(fonts.term_font()->FindGlyph(U'│'), fonts.term_font()->FallbackGlyph);

    // A new size re-bakes the glyphs without touching the applied pair.
    EXPECT_TRUE(fonts.prepare(custom, 2.0f, 20).atlas_changed);
    EXPECT_FLOAT_EQ(fonts.term_font()->FontSize, 20);
}

// Characters outside the base set are baked when the terminal first draws
// them, from the first font of the family that has them: Hebrew from the
// interface font, the powerline symbols from Hack itself.
TEST_F(Atlas, GlyphsAreBakedWhenFirstDrawn) {
    TermFonts fonts;
    fonts.prepare("", 1.0f, 14);
    const char32_t wanted[] = {0x5D0, 0x5EA, 0xE0A0, 0xE0B0};
    for (char32_t c : wanted)
        EXPECT_EQ(fonts.term_font()->FindGlyphNoFallback(c), nullptr) << std::hex << static_cast<unsigned>(c);

    TermView view;
    view.feed_output("\xd7\x90 \xd7\xaa \xee\x82\xa0\xee\x82\xb0");
    const auto plan = [&] {
        DrawParams p;
        p.rows = view.terminal().rows();
        p.scheme = &kSchemes[0];
        p.font = fonts.term_font();
        p.glyphs = &fonts.glyph_requests();
        FramePaint out;
        plan_frame(view.terminal(), p, out);
    };
    plan();
    EXPECT_TRUE(fonts.glyph_requests().pending());
    EXPECT_TRUE(fonts.prepare("", 1.0f, 14).atlas_changed);
    for (char32_t c : wanted)
        EXPECT_NE(fonts.term_font()->FindGlyphNoFallback(c), nullptr) << std::hex << static_cast<unsigned>(c);
    // Drawn again, nothing is missing and nothing is rebuilt.
    plan();
    EXPECT_FALSE(fonts.glyph_requests().pending());
    EXPECT_FALSE(fonts.prepare("", 1.0f, 14).atlas_changed);
    // What was asked for stays baked at a new size.
    fonts.prepare("", 1.0f, 18);
    EXPECT_NE(fonts.term_font()->FindGlyphNoFallback(0x5D0), nullptr);
}

// The interface font likewise bakes what names from outside need.
TEST_F(Atlas, InterfaceTextsBringTheirGlyphs) {
    TermFonts fonts;
    fonts.prepare("", 1.0f, 14);
    fonts.want_ui_text("Сервер 1 — «prod» \xff");  // covered already (and a broken byte)
    EXPECT_FALSE(fonts.ui_glyphs_pending());
    EXPECT_EQ(fonts.ui_font()->FindGlyphNoFallback(0x5E9), nullptr);
    fonts.want_ui_text("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d");  // Hebrew
    EXPECT_TRUE(fonts.ui_glyphs_pending());
    EXPECT_TRUE(fonts.prepare("", 1.0f, 14).atlas_changed);
    EXPECT_NE(fonts.ui_font()->FindGlyphNoFallback(0x5E9), nullptr);
    EXPECT_FALSE(fonts.ui_glyphs_pending());
}

// On a screen of more pixels per point both fonts are baked at the scaled
// pixel size (the settings keep points); a change of scale rebuilds, the
// same scale does not.
TEST_F(Atlas, ScaledScreensBakeAtThePixelSize) {
    TermFonts fonts;
    struct Step {
        float scale;
        bool rebuilt;
        float term_px, ui_px;
    } steps[] = {
        {1.0f, true, 14, 16}, {1.0f, false, 14, 16}, {2.0f, true, 28, 32},
        {1.5f, true, 21, 24}, {1.5f, false, 21, 24}, {1.0f, true, 14, 16},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.scale);
        EXPECT_EQ(fonts.prepare("", 1.0f, 14, st.scale).atlas_changed, st.rebuilt);
        EXPECT_FLOAT_EQ(fonts.term_font()->FontSize, st.term_px);
        EXPECT_FLOAT_EQ(fonts.ui_font()->FontSize, st.ui_px);
    }
}

// The program builds its first atlas on a thread of its own before any ImGui
// context exists, then creates the context on that atlas and hands the fonts
// to the App: its first frame must find nothing to build, and later changes
// must rebuild that same atlas.
TEST(FontsAhead, BuiltOffThreadThenAdoptedByTheContext) {
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    ImFontAtlas atlas;
    TermFonts ahead;
    std::thread([&] { EXPECT_TRUE(ahead.prepare_into(atlas, "", 1.0f, 14).atlas_changed); }).join();
    ASSERT_TRUE(atlas.IsBuilt());
    ASSERT_NE(ahead.term_font(), nullptr);
    ASSERT_NE(ahead.ui_font(), nullptr);

    ImGuiContext* ctx = ImGui::CreateContext(&atlas);
    TermFonts fonts;
    fonts = std::move(ahead);
    EXPECT_FALSE(fonts.prepare("", 1.0f, 14).atlas_changed);
    EXPECT_EQ(fonts.term_font()->ContainerAtlas, ImGui::GetIO().Fonts);
    EXPECT_EQ(fonts.ui_font(), ImGui::GetIO().Fonts->Fonts[0]);  // the interface font is the default
    EXPECT_NE(fonts.term_font()->FindGlyphNoFallback(U'ж'), nullptr);

    const FontApplyResult bigger = fonts.prepare("", 1.0f, 18);
    EXPECT_TRUE(bigger.atlas_changed);
    EXPECT_EQ(fonts.term_font()->ContainerAtlas, &atlas);
    EXPECT_FLOAT_EQ(fonts.term_font()->FontSize, 18);
    ImGui::DestroyContext(ctx);
}

// What a frame plans for the terminal's cells with these fonts.
FramePaint plan_with(TermFonts& fonts, const TermView& view) {
    DrawParams p;
    p.metrics = {10, 20};
    p.rows = view.terminal().rows();
    p.scheme = &kSchemes[0];
    p.font = fonts.term_font();
    p.glyphs = &fonts.glyph_requests();
    FramePaint out;
    plan_frame(view.terminal(), p, out);
    return out;
}

// Frames until nothing is asked for any more, each preceded by the work the
// frame loop does before it.
FramePaint settle(TermFonts& fonts, const TermView& view) {
    FramePaint f = plan_with(fonts, view);
    for (int i = 0; i < 5 && fonts.glyph_requests().pending(); ++i) {
        fonts.prepare("", 1.0f, 14);
        f = plan_with(fonts, view);
    }
    EXPECT_FALSE(fonts.glyph_requests().pending());
    return f;
}

// A character none of the program's own fonts has is looked up in the
// installed ones, once: "⎺" (a DEC scan line) is in Noto Sans Mono. One that
// no installed font has (a private-use character of plane 16) is drawn as an
// empty box the size of its cells, never as "�", which marks invalid bytes.
TEST_F(Atlas, MissingGlyphsComeFromInstalledFontsElseABox) {
    TermFonts fonts;
    fonts.prepare("", 1.0f, 14);
    TermView view;
    view.feed_output("\xe2\x8e\xba\xf4\x8f\xbf\xbd\xef\xbf\xbd");  // U+23BA U+10FFFD U+FFFD
    const FramePaint first = plan_with(fonts, view);
    EXPECT_TRUE(first.boxes.empty());  // asked for: not known to be missing yet
    const FramePaint f = settle(fonts, view);
#ifdef _WIN32  // Wine's fonts may lack the scan line: then it is a box too
    const bool scan_line = fonts.term_font()->FindGlyphNoFallback(0x23BA) != nullptr;
#else  // the test set-up installs Noto Sans Mono here
    const bool scan_line = true;
    EXPECT_NE(fonts.term_font()->FindGlyphNoFallback(0x23BA), nullptr);
#endif
    EXPECT_EQ(fonts.term_font()->FindGlyphNoFallback(0x10FFFD), nullptr);
    ASSERT_EQ(f.boxes.size(), scan_line ? 1u : 2u);
    const auto& box = f.boxes.back();  // the second cell's
    EXPECT_FLOAT_EQ(box.x0, 10 + 1);
    EXPECT_FLOAT_EQ(box.x1, 20 - 1);
    EXPECT_TRUE(box.outline);
    std::string drawn;
    for (const TextPaint& r : f.runs) drawn += r.text;
    EXPECT_EQ(drawn.find("\xf4\x8f\xbf\xbd"), std::string::npos);
    EXPECT_NE(drawn.find("\xef\xbf\xbd"), std::string::npos);  // the mark of an invalid byte is a glyph
    // Looked up once: drawn again, nothing more is asked and nothing rebuilt.
    plan_with(fonts, view);
    EXPECT_FALSE(fonts.glyph_requests().pending());
    EXPECT_FALSE(fonts.prepare("", 1.0f, 14).atlas_changed);
}

#ifndef _WIN32  // Noto Color Emoji, installed by the test set-up, has colour bitmaps only
// Emoji come in colour from a colour font, scaled from its bitmaps to the
// row and fitted into the two cells the width table gives them.
TEST_F(Atlas, EmojiAreColouredAndFitTheirCells) {
    TermFonts fonts;
    fonts.prepare("", 1.0f, 14);
    TermView view;
    view.feed_output("\xf0\x9f\x98\x80");  // U+1F600
    const FramePaint f = settle(fonts, view);
    const ImFontGlyph* g = fonts.term_font()->FindGlyphNoFallback(0x1F600);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Colored);
    EXPECT_LE(g->Y1 - g->Y0, 14.0f);
    EXPECT_TRUE(f.boxes.empty());
    ASSERT_FALSE(f.runs.empty());
    EXPECT_EQ(f.runs[0].cells, 2);
    // Its pixels carry colour, not just coverage.
    unsigned char* px;
    int w, h;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    const auto* rgba = reinterpret_cast<const unsigned int*>(px);
    bool coloured = false;
    for (int y = static_cast<int>(g->V0 * h); y < static_cast<int>(g->V1 * h); ++y)
        for (int x = static_cast<int>(g->U0 * w); x < static_cast<int>(g->U1 * w); ++x) {
            const unsigned int c = rgba[y * w + x];
            coloured = coloured || ((c & 0xFF) != ((c >> 8) & 0xFF));
        }
    EXPECT_TRUE(coloured);
}
#endif

// Bold text has a face of its own: Hack Bold for the built-in font, the
// installed bold face of a custom font's family, else the font emboldened.
// Each is heavier than the regular face and keeps its cell width.
TEST_F(Atlas, BoldTextHasAHeavierFaceOnTheSameGrid) {
    FontBytes hack = bytes_of(shell::hack_regular_ttf());
    // The same font under a family name nothing installed has: no bold face.
    FontBytes renamed = hack;
    const auto rename = [&](const std::string& from, const std::string& to) {
        for (auto it = std::search(renamed.begin(), renamed.end(), from.begin(), from.end()); it != renamed.end();
             it = std::search(it + 1, renamed.end(), from.begin(), from.end()))
            std::copy(to.begin(), to.end(), it);
    };
    rename(std::string("\0H\0a\0c\0k", 8), std::string("\0Q\0z\0x\0j", 8));
    rename("Hack", "Qzxj");
    const struct {
        const char* name;
        std::string font;
    } cases[] = {
        {"built-in", ""},
        {"custom font of an installed family", write("hack-copy.ttf", hack)},
        {"custom font without a bold face", write("qzxj.ttf", renamed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermFonts fonts;
        EXPECT_FALSE(fonts.prepare(c.font, 1.0f, 14).term_font_reset);
        ImFont* regular = fonts.term_font();
        ImFont* bold = fonts.term_bold_font();
        ASSERT_NE(bold, nullptr);
        ASSERT_NE(bold, regular);
        EXPECT_GT(coverage_of_m(bold), coverage_of_m(regular) * 11 / 10);
        EXPECT_EQ(bold->FindGlyph('M')->AdvanceX, regular->FindGlyph('M')->AdvanceX);
        EXPECT_EQ(bold->FindGlyph(U'ж')->AdvanceX, regular->FindGlyph(U'ж')->AdvanceX);
    }
}

TEST(GlyphRequests, BlocksSinglesAndTheBudget) {
    GlyphRequests r;
    r.add(U'a');  // ASCII is always baked
    EXPECT_FALSE(r.pending());
    r.add(0x5D0);    // Hebrew: its block of 128
    r.add(0x5EA);    // same block: nothing new
    r.add(0xD55C);   // Hangul syllable: alone
    r.add(0x4E2D);   // CJK ideograph: alone
    r.add(0x4E2E);   // its neighbour joins its range
    r.add(0x1F600);  // beyond the BMP: alone
    r.add(0x1F600);
    using Ranges = std::vector<std::pair<char32_t, char32_t>>;
    EXPECT_EQ(r.ranges(), (Ranges{{0x580, 0x5FF}, {0x4E2D, 0x4E2E}, {0xD55C, 0xD55C}, {0x1F600, 0x1F600}}));
    EXPECT_EQ(r.count(), 128u + 4u);
    EXPECT_TRUE(r.take_pending());
    EXPECT_FALSE(r.pending());

    // A host printing every ideograph stops growing the atlas at the budget.
    for (char32_t c = 0x4E00; c < 0x9FFF; ++c) r.add(c);
    EXPECT_LE(r.count(), GlyphRequests::kMaxGlyphs);
    EXPECT_GE(r.count(), GlyphRequests::kMaxGlyphs - 1);
    // Larger text takes more room per glyph: a smaller budget.
    GlyphRequests big;
    big.set_pixel_size(96);
    for (char32_t c = 0x4E00; c < 0x9FFF; ++c) big.add(c);
    EXPECT_LE(big.count(), GlyphRequests::kMaxGlyphs / 16);
}

TEST_F(Atlas, ApplyFontsResetsAndSavesTheSettingOnce) {
    TermFonts fonts;
    Settings settings;
    settings.term_font = write("proportional.ttf", bytes_of(shell::dejavu_sans_ttf()));
    std::string status = "old";
    int saves = 0;
    const auto save = [&](const Settings& s) {
        ++saves;
        EXPECT_EQ(s.term_font, "");
    };
    EXPECT_TRUE(apply_fonts(fonts, settings, status, save));
    EXPECT_EQ(status, "Шрифт терминала не применён: шрифт не моноширинный: колонки терминала поехали бы");
    EXPECT_EQ(settings.term_font, "");
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(apply_fonts(fonts, settings, status, save));
    EXPECT_EQ(saves, 1);
}

}  // namespace
}  // namespace varnolt::term
