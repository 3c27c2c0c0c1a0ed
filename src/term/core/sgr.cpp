/*
 * Turns the parameters of an SGR sequence into changes to a pen through a compile-time table of
 * 108 actions, indexed by code. `apply_sgr` walks the parameters in order and looks each one up.
 * It hands 38, 48 and 58 to `extended_color`, which returns the index of the last parameter it
 * used, so the walk carries on after the colour. `Terminal::CSI_SGR` applies this to the
 * terminal's current pen.
 */
#include "term/core/sgr.h"

#include <algorithm>
#include <array>

#include "term/core/terminal.h"

namespace varnolt::term {

namespace {

// What one code does to the pen.
struct SgrAction {
    // None marks every code the table leaves unset, and the walk ignores it.
    enum Kind : uint8_t { None, Reset, Attrs, Fg, Bg, FgDefault, BgDefault, Extended, Underline };
    Kind kind = None;
    // The bits to turn on, then the bits to turn off; because clearing comes last, an action that
    // names a bit in both ends with it off.
    uint32_t set = 0, clear = 0;  // Attrs
    uint8_t base = 0;             // Fg, Bg: the palette index of the code's first colour
    uint8_t first = 0;            // Fg, Bg: the first code of the range
};

// Index 107 is the last bright background code, so 108 entries cover every code with an action;
// higher codes never reach the table.
constexpr std::array<SgrAction, 108> make_sgr_table() {
    std::array<SgrAction, 108> t{};
    const auto attrs = [&](int code, uint32_t set, uint32_t clear) { t[code] = {SgrAction::Attrs, set, clear}; };
    const auto colours = [&](int first, SgrAction::Kind kind, uint8_t base) {
        // Eight consecutive codes share one entry shape, and the index is rebuilt from the code:
        // for 93, base 8 + (93 − 90) gives palette index 11.
        for (int c = first; c < first + 8; ++c) t[c] = {kind, 0, 0, base, static_cast<uint8_t>(first)};
    };
    t[0] = {SgrAction::Reset};
    attrs(1, kBold, 0);
    attrs(2, kDim, 0);
    attrs(3, kItalic, 0);
    t[4] = {SgrAction::Underline};
    attrs(7, kInverse, 0);
    attrs(8, kHidden, 0);
    attrs(9, kStrike, 0);
    attrs(21, kUnderline, 0);  // double underline
    attrs(22, 0, kBold | kDim);
    attrs(23, 0, kItalic);
    attrs(24, 0, kUnderline);
    attrs(27, 0, kInverse);
    attrs(28, 0, kHidden);
    attrs(29, 0, kStrike);
    colours(30, SgrAction::Fg, 0);
    colours(40, SgrAction::Bg, 0);
    colours(90, SgrAction::Fg, 8);
    colours(100, SgrAction::Bg, 8);
    // All three only mark where a colour begins; its parameters are read by `extended_color`.
    t[38] = t[48] = t[58] = {SgrAction::Extended};
    t[39] = {SgrAction::FgDefault};
    t[49] = {SgrAction::BgDefault};
    return t;
}

constexpr std::array<SgrAction, 108> kSgr = make_sgr_table();
constexpr SgrAction kUnknown{};

// Values above 255 are clamped to 255, and a missing parameter reads as 0.
uint8_t channel(const Params& p, int i) { return static_cast<uint8_t>(std::min(p.get(i, 0), 255)); }

}  // namespace

int extended_color(const Params& p, int at, Color& out) {
    // In the colon form the sub-parameters run on while each next parameter is colon-joined;
    // `subs` counts them, so 38:2:10:20:30 has 4 and 38:2:0:10:20:30 has 5.
    if (at + 1 < p.count && p.colon[at + 1]) {
        int end = at + 1;
        while (end + 1 < p.count && p.colon[end + 1]) ++end;
        const int subs = end - at;
        const int kind = p.get(at + 1, 0);
        if (kind == 5 && subs >= 2) {
            out = Color::indexed(channel(p, at + 2));
        } else if (kind == 2 && subs >= 4) {
            // 38:2:R:G:B or 38:2:colour-space:R:G:B
            const int first = subs >= 5 ? at + 3 : at + 2;
            out = Color::rgb(channel(p, first), channel(p, first + 1), channel(p, first + 2));
        }
        // The last sub-parameter is returned even when the colour was not understood, so no
        // sub-parameter is later read as a code of its own.
        return end;
    }
    // In the semicolon form nothing marks where the colour ends, so it takes exactly 2 or 4 more
    // parameters, and only when they are present.
    const int kind = p.get(at + 1, 0);
    if (kind == 5 && at + 2 < p.count) {
        out = Color::indexed(channel(p, at + 2));
        return at + 2;
    }
    if (kind == 2 && at + 4 < p.count) {
        out = Color::rgb(channel(p, at + 2), channel(p, at + 3), channel(p, at + 4));
        return at + 4;
    }
    return p.count;  // malformed: the rest is not ours to guess
}

void apply_sgr(const Params& p, Pen& pen) {
    // A reset leaves DECSCA's protection: it is no graphic rendition.
    const Pen reset{{}, {}, pen.attrs & Pen::kProtectedAttr};
    if (p.count == 0) {
        pen = reset;
        return;
    }
    for (int i = 0; i < p.count; ++i) {
        // Sub-parameters that a known code consumes are skipped through the returned index, so
        // only the stray ones reach this check.
        if (p.colon[i]) continue;  // a sub-parameter of something we do not know
        const int code = p.get(i, 0);
        const SgrAction& a = code < static_cast<int>(kSgr.size()) ? kSgr[code] : kUnknown;
        switch (a.kind) {
            case SgrAction::None:
                break;
            case SgrAction::Reset:
                pen = reset;
                break;
            case SgrAction::Attrs:
                pen.attrs = (pen.attrs | a.set) & ~a.clear;
                break;
            case SgrAction::Fg:
                pen.fg = Color::indexed(static_cast<uint8_t>(a.base + code - a.first));
                break;
            case SgrAction::Bg:
                pen.bg = Color::indexed(static_cast<uint8_t>(a.base + code - a.first));
                break;
            case SgrAction::FgDefault:
                pen.fg = Color{};
                break;
            case SgrAction::BgDefault:
                pen.bg = Color{};
                break;
            case SgrAction::Extended: {
                Color ignored;  // 58, the underline colour, is not kept
                // After `i` moves to the colour's last parameter, the loop's `++i` steps past the
                // whole colour; malformed input sets `i` to `count` and ends the loop.
                i = extended_color(p, i, code == 38 ? pen.fg : code == 48 ? pen.bg : ignored);
                break;
            }
            case SgrAction::Underline:
                // The style sub-parameter 4:0 clears the underline and any other style sets it;
                // every later colon-joined parameter is consumed as well.
                if (i + 1 < p.count && p.colon[i + 1]) {
                    // 4:0 is "no underline"; 4:1..4:5 are underline styles.
                    if (p.get(i + 1, 0) == 0)
                        pen.attrs &= ~uint32_t{kUnderline};
                    else
                        pen.attrs |= kUnderline;
                    while (i + 1 < p.count && p.colon[i + 1]) ++i;
                } else {
                    pen.attrs |= kUnderline;
                }
                break;
        }
    }
}

// SGR – Select Graphic Rendition
void Terminal::CSI_SGR(const Params& p) { apply_sgr(p, pen_); }

}  // namespace varnolt::term
