#include "shell/scale.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace varnolt::shell {

namespace {
// Windows offers at most 500 %; a larger figure is a broken report.
constexpr float kMaxScale = 5.0f;
// Below this text would be unreadable; such a report is broken too.
constexpr float kMinScale = 0.5f;
}  // namespace

float ui_scale(float x_scale, float y_scale) {
    const float s = std::max(x_scale, y_scale);
    if (!std::isfinite(s) || s < kMinScale || s > kMaxScale) return 1.0f;
    return s;
}

void scale_style(ImGuiStyle& style, const ImGuiStyle& base, float scale) {
    ImVec4 colors[ImGuiCol_COUNT];
    std::memcpy(colors, style.Colors, sizeof colors);
    style = base;
    style.ScaleAllSizes(scale);
    std::memcpy(style.Colors, colors, sizeof colors);
}

}  // namespace varnolt::shell
