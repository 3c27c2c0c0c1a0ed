// High-DPI screens. Window coordinates are pixels on Windows and X11, so the
// interface follows the window's content scale itself: 1 at 96 DPI, 2 at 192
// (Windows' per-monitor DPI, X11's Xft.dpi). Fonts are baked at the scaled
// pixel size and the style's sizes are multiplied, so text stays sharp; the
// settings keep their sizes in points.
#pragma once

struct ImGuiStyle;

namespace varnolt::shell {

// The scale to draw at from what the window system reports for the two
// axes. A report that cannot be right (zero, not a number, beyond 5x) gives
// 1: the window must stay usable whatever the system says.
float ui_scale(float x_scale, float y_scale);

// `style` becomes `base` with every size multiplied by `scale`; its colours
// stay as they are.
void scale_style(ImGuiStyle& style, const ImGuiStyle& base, float scale);

}  // namespace varnolt::shell
