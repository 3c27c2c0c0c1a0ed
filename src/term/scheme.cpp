/*
 * Holds the five fixed schemes and turns cell colours into RGB against them. host_colors_of copies
 * what the host has set. make_frame_palette resolves all 256 indexed colours and both defaults
 * once per frame, and the header's inline resolve then reads cells from that table. Wherever
 * resolve_color consults the host table, a host-set entry wins over the scheme or the computed
 * palette. cell_color maps the core's three colour kinds onto CellColor for code that resolves one
 * colour at a time.
 */
#include "term/scheme.h"

namespace varnolt::term {

namespace {

constexpr Rgb hex(std::uint32_t v) { return Rgb::hex(v); }

// These are xterm's cube levels: 0 for level 0, then 95, 135, 175, 215 and 255 for levels 1 to 5.
constexpr std::uint8_t cube_level(int level) { return level == 0 ? 0 : static_cast<std::uint8_t>(55 + 40 * level); }

}  // namespace

// clang-format off
const std::array<Scheme, kSchemeCount> kSchemes = {{
    {"Тёмная",
     {hex(0x1d1f21), hex(0xcc6666), hex(0xb5bd68), hex(0xf0c674), hex(0x81a2be), hex(0xb294bb), hex(0x8abeb7), hex(0xc5c8c6),
      hex(0x66696e), hex(0xd54e53), hex(0xb9ca4a), hex(0xe7c547), hex(0x7aa6da), hex(0xc397d8), hex(0x70c0b1), hex(0xeaeaea)},
     hex(0xd4d4d4), hex(0x1a1b1e), hex(0x264f78)},
    {"Светлая",
     {hex(0x24292f), hex(0xcf222e), hex(0x116329), hex(0x9a6700), hex(0x0969da), hex(0x8250df), hex(0x1b7c83), hex(0x6e7781),
      hex(0x57606a), hex(0xa40e26), hex(0x1a7f37), hex(0x7d4e00), hex(0x218bff), hex(0xa475f9), hex(0x3192aa), hex(0x8c959f)},
     hex(0x24292f), hex(0xffffff), hex(0xb6d6f2)},
    {"Solarized Dark",
     {hex(0x073642), hex(0xdc322f), hex(0x859900), hex(0xb58900), hex(0x268bd2), hex(0xd33682), hex(0x2aa198), hex(0xeee8d5),
      hex(0x586e75), hex(0xcb4b16), hex(0x586e75), hex(0x657b83), hex(0x839496), hex(0x6c71c4), hex(0x93a1a1), hex(0xfdf6e3)},
     hex(0x839496), hex(0x002b36), hex(0x0a4a5c)},
    {"Классика (чёрная)",
     {hex(0x000000), hex(0xaa0000), hex(0x00aa00), hex(0xaa5500), hex(0x0000aa), hex(0xaa00aa), hex(0x00aaaa), hex(0xaaaaaa),
      hex(0x555555), hex(0xff5555), hex(0x55ff55), hex(0xffff55), hex(0x5555ff), hex(0xff55ff), hex(0x55ffff), hex(0xffffff)},
     hex(0xc0c0c0), hex(0x000000), hex(0x404080)},
    {"Ретро (зелёный по чёрному)",
     {hex(0x000000), hex(0xc8501e), hex(0x1faa1f), hex(0xaaaa1f), hex(0x1f8f5f), hex(0x5faa5f), hex(0x1faa8f), hex(0x2ad42a),
      hex(0x1f6f1f), hex(0xff7a4a), hex(0x55ff55), hex(0xd4d43a), hex(0x3fd48f), hex(0x8fff8f), hex(0x4fffcf), hex(0xaaffaa)},
     hex(0x33ff33), hex(0x000000), hex(0x145214)},
}};
// clang-format on

const Scheme& scheme_at(std::uint64_t index) { return index < kSchemes.size() ? kSchemes[index] : kSchemes[0]; }

Rgb default_palette(std::uint8_t index, const Scheme& scheme) {
    if (index < 16) return scheme.ansi[index];
    if (index < 232) {
        const int n = index - 16;
        // Example: index 196 gives n = 180, so red level 5, green (30 % 6) 0 and blue 0, which is
        // Rgb{255, 0, 0}.
        return Rgb{cube_level(n / 36), cube_level((n / 6) % 6), cube_level(n % 6)};
    }
    // Example: 232 is grey 8 and 255 is 8 + 10 * 23 = 238, so the ramp stops short of white.
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return Rgb{grey, grey, grey};
}

HostColors host_colors_of(const Terminal& terminal) {
    HostColors host;
    // Slots the host left unset stay empty, and resolve_color falls back to the scheme for them.
    for (int i = 0; i < kHostColorCount; ++i)
        if (auto c = terminal.host_color(i)) host[i] = Rgb::hex(*c);
    return host;
}

Rgb resolve_color(const CellColor& color, const HostColors& host, const Scheme& scheme, ColorRole role) {
    using K = CellColor::Kind;
    switch (color.kind) {
        case K::Rgb:
            return color.rgb;
        case K::Indexed:
            return host[color.index].value_or(default_palette(color.index, scheme));
        case K::Foreground:
        case K::BrightForeground:
        case K::DimForeground:
            // Bright and dim foreground resolve exactly like the plain foreground.
            return host[kHostForeground].value_or(scheme.foreground);
        case K::Background:
            return host[kHostBackground].value_or(scheme.background);
        case K::Cursor:
            // A host-set cursor colour is deliberately not used.
            return scheme.foreground;
        case K::DimNamed:
            if (const auto& c = host[kHostDimBlack + (color.index & 7)]) return *c;
            // Without a host-set dim colour, the role picks the scheme's plain foreground or
            // background; no darkened palette entry is used.
            return role == ColorRole::Text ? scheme.foreground : scheme.background;
    }
    // Reached only when kind holds a value outside the enumerators.
    return scheme.foreground;
}

CellColor cell_color(Color color, ColorRole role) {
    switch (color.kind()) {
        case Color::Kind::Indexed:
            return {CellColor::Kind::Indexed, color.index(), {}};
        case Color::Kind::Rgb:
            return {CellColor::Kind::Rgb, 0, Rgb{color.r(), color.g(), color.b()}};
        case Color::Kind::Default:
            break;
    }
    // Default has no colour of its own, so the role chooses Foreground or Background, and index
    // and rgb stay zero.
    return {role == ColorRole::Text ? CellColor::Kind::Foreground : CellColor::Kind::Background, 0, {}};
}

FramePalette make_frame_palette(const HostColors& host, const Scheme& scheme) {
    FramePalette p;
    for (int i = 0; i < 256; ++i)
        p.indexed[i] =
            resolve_color({CellColor::Kind::Indexed, static_cast<std::uint8_t>(i), {}}, host, scheme, ColorRole::Text);
    p.default_text = resolve_color({CellColor::Kind::Foreground, 0, {}}, host, scheme, ColorRole::Text);
    // The background default takes the Background role so that the host's background entry applies
    // to it.
    p.default_background = resolve_color({CellColor::Kind::Background, 0, {}}, host, scheme, ColorRole::Background);
    return p;
}

}  // namespace varnolt::term
