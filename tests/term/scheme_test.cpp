/*
 * Tests colour schemes: looking up a scheme by index with fallback, the fixed part of the
 * 256-colour palette, and how a cell colour resolves against colours the host has set and the
 * active scheme, both directly and through a precomputed frame palette.
 */
#include "term/scheme.h"

#include <gtest/gtest.h>

namespace varnolt::term {
namespace {

// Indexes past the last scheme fall back to scheme 0; here 4 is still valid and 5 is not.
TEST(Scheme, UnknownIndexFallsBackToTheFirst) {
    EXPECT_EQ(scheme_at(7).name, "Тёмная");
    EXPECT_EQ(scheme_at(5).name, "Тёмная");
    EXPECT_EQ(scheme_at(3).name, "Классика (чёрная)");
    EXPECT_EQ(scheme_at(4).background, Rgb::hex(0x000000));
    EXPECT_EQ(scheme_at(2).ansi[10], Rgb::hex(0x586e75));
    EXPECT_EQ(scheme_at(1).selection, Rgb::hex(0xb6d6f2));
}

TEST(Scheme, PaletteCubeAndGreyRampAreTheSameInEveryScheme) {
    struct Case {
        int index;
        std::uint32_t rgb;
    };
    // The cube is 16 + 36r + 6g + b with levels 00, 5f, 87, af, d7, ff. For example, 67 = 16 +
    // 36·1 + 6·2 + 3 gives 5f87af. The grey ramp is 8 + 10·(i − 232), so 255 gives 238 = 0xee.
    const Case cases[] = {{16, 0x000000},  {21, 0x0000ff},  {196, 0xff0000}, {231, 0xffffff},
                          {232, 0x080808}, {255, 0xeeeeee}, {17, 0x00005f},  {67, 0x5f87af}};
    for (const Scheme& s : kSchemes)
        for (const Case& c : cases)
            EXPECT_EQ(default_palette(static_cast<std::uint8_t>(c.index), s), Rgb::hex(c.rgb))
                << s.name << " index " << c.index;
}

TEST(Scheme, ResolutionTable) {
    const Scheme& dark = kSchemes[0];
    HostColors none{};
    HostColors host{};
    host[1] = Rgb::hex(0x123456);
    host[200] = Rgb::hex(0x010203);
    host[kHostForeground] = Rgb::hex(0xaaaaaa);
    host[kHostBackground] = Rgb::hex(0x202020);
    host[kHostCursor] = Rgb::hex(0xff00ff);
    host[kHostDimBlack + 2] = Rgb::hex(0x00ff00);
    using K = CellColor::Kind;
    struct Case {
        const char* what;
        CellColor color;
        const HostColors* host;
        ColorRole role;
        Rgb want;
    };
    // Direct RGB ignores the host. Indexed, foreground and background colours take a host-set
    // value when one exists, else the scheme's. Cursor ignores the host and yields the scheme
    // foreground, and bright foreground uses the host foreground. A dim colour the host has not
    // set falls back to the scheme foreground as text and the scheme background as background.
    const Case cases[] = {
        {"direct", {K::Rgb, 0, Rgb::hex(0x102030)}, &host, ColorRole::Text, Rgb::hex(0x102030)},
        {"named follows scheme", {K::Indexed, 1, {}}, &none, ColorRole::Text, Rgb::hex(0xcc6666)},
        {"named host-set", {K::Indexed, 1, {}}, &host, ColorRole::Text, Rgb::hex(0x123456)},
        {"palette host-set", {K::Indexed, 200, {}}, &host, ColorRole::Background, Rgb::hex(0x010203)},
        {"foreground", {K::Foreground, 0, {}}, &none, ColorRole::Text, dark.foreground},
        {"foreground host-set", {K::Foreground, 0, {}}, &host, ColorRole::Text, Rgb::hex(0xaaaaaa)},
        {"background host-set", {K::Background, 0, {}}, &host, ColorRole::Background, Rgb::hex(0x202020)},
        {"cursor ignores host", {K::Cursor, 0, {}}, &host, ColorRole::Text, dark.foreground},
        {"bright fg uses host fg", {K::BrightForeground, 0, {}}, &host, ColorRole::Text, Rgb::hex(0xaaaaaa)},
        {"dim fg without host", {K::DimForeground, 0, {}}, &none, ColorRole::Text, dark.foreground},
        {"dim red as text", {K::DimNamed, 1, {}}, &none, ColorRole::Text, dark.foreground},
        {"dim red as background", {K::DimNamed, 1, {}}, &none, ColorRole::Background, dark.background},
        {"dim green host-set", {K::DimNamed, 2, {}}, &host, ColorRole::Background, Rgb::hex(0x00ff00)},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_color(c.color, *c.host, dark, c.role), c.want) << c.what;
}

TEST(Scheme, FramePaletteResolvesTheCoreColours) {
    HostColors host{};
    host[kHostBackground] = Rgb::hex(0x303030);
    // The frame palette folds the host colours into scheme 3 once. Index 1 still comes from the
    // scheme (aa0000), a default Color resolves to the scheme foreground as text, and it takes the
    // host-set 303030 as background.
    const FramePalette p = make_frame_palette(host, kSchemes[3]);
    EXPECT_EQ(resolve(Color::indexed(1), ColorRole::Text, p), Rgb::hex(0xaa0000));
    EXPECT_EQ(resolve(Color::rgb(1, 2, 3), ColorRole::Text, p), (Rgb{1, 2, 3}));
    EXPECT_EQ(resolve(Color(), ColorRole::Text, p), kSchemes[3].foreground);
    EXPECT_EQ(resolve(Color(), ColorRole::Background, p), Rgb::hex(0x303030));
}

}  // namespace
}  // namespace varnolt::term
