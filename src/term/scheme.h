// The five fixed colour schemes, the 256-colour palette built on them, and
// the rule that turns a cell colour (as the core stores it) into RGB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "term/core/cell.h"
#include "term/core/terminal.h"

namespace varnolt::term {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    static constexpr Rgb hex(std::uint32_t v) {
        return Rgb{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    }
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Scheme {
    std::string_view name;
    std::array<Rgb, 16> ansi;
    Rgb foreground;
    Rgb background;
    Rgb selection;
};

inline constexpr std::size_t kSchemeCount = 5;
extern const std::array<Scheme, kSchemeCount> kSchemes;

// The scheme stored in the `scheme` setting; unknown indexes fall back to 0.
const Scheme& scheme_at(std::uint64_t index);

// Palette entries 0-15 follow the scheme, 16-231 are the 6x6x6 cube and
// 232-255 the grey ramp.
Rgb default_palette(std::uint8_t index, const Scheme& scheme);

// The host-set colour table (entries the host did not set are empty).
using HostColors = std::array<std::optional<Rgb>, kHostColorCount>;
HostColors host_colors_of(const Terminal& terminal);

// A cell colour by its meaning. The core stores only Default, Indexed (SGR
// 30-37/90-97 are indexes 0-15) and Rgb; the other kinds exist so the rule is
// complete for every colour a cell can name.
struct CellColor {
    enum class Kind : std::uint8_t {
        Rgb,
        Indexed,  // palette index 0-255, named colours 0-15 included
        Foreground,
        Background,
        Cursor,
        DimNamed,  // dim black .. dim white: index 0-7
        BrightForeground,
        DimForeground,
    };
    Kind kind = Kind::Foreground;
    std::uint8_t index = 0;
    Rgb rgb;
};

enum class ColorRole { Text, Background };

Rgb resolve_color(const CellColor& color, const HostColors& host, const Scheme& scheme, ColorRole role);

// The core's colour in a role: Default means the foreground as text and the
// background as cell background.
CellColor cell_color(Color color, ColorRole role);

// Everything a frame needs to colour cells, resolved once per frame.
struct FramePalette {
    std::array<Rgb, 256> indexed;
    Rgb default_text;
    Rgb default_background;
};
FramePalette make_frame_palette(const HostColors& host, const Scheme& scheme);

inline Rgb resolve(Color color, ColorRole role, const FramePalette& p) {
    switch (color.kind()) {
        case Color::Kind::Indexed:
            return p.indexed[color.index()];
        case Color::Kind::Rgb:
            return Rgb{color.r(), color.g(), color.b()};
        case Color::Kind::Default:
            break;
    }
    return role == ColorRole::Text ? p.default_text : p.default_background;
}

}  // namespace varnolt::term
