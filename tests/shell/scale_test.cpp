// Pixels per point from what the window system reports, and the style made
// from the unscaled one at each scale (never compounded, colours kept).
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "shell/scale.h"

namespace varnolt::shell {
namespace {

TEST(UiScale, FollowsTheReportAndIgnoresOnesThatCannotBeRight) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, y, want;
    } cases[] = {
        {1.0f, 1.0f, 1.0f},   {1.25f, 1.25f, 1.25f}, {1.5f, 1.5f, 1.5f}, {2.0f, 2.0f, 2.0f},
        {5.0f, 5.0f, 5.0f},   {2.0f, 1.0f, 2.0f},    {1.0f, 2.0f, 2.0f},  // the larger axis
        {0.0f, 0.0f, 1.0f},   {nan, nan, 1.0f},      {inf, inf, 1.0f},   {-2.0f, -2.0f, 1.0f},
        {0.3f, 0.3f, 1.0f},   {12.0f, 12.0f, 1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(ui_scale(c.x, c.y), c.want) << c.x << " x " << c.y;
}

TEST(ScaleStyle, SizesFromTheBaseColoursKept) {
    ImGuiStyle base;
    ImGui::StyleColorsDark(&base);
    ImGuiStyle style = base;
    style.Colors[ImGuiCol_Text] = ImVec4(1, 0.5f, 0.5f, 1);  // changed after the start

    scale_style(style, base, 2.0f);
    EXPECT_FLOAT_EQ(style.WindowPadding.x, base.WindowPadding.x * 2);
    EXPECT_FLOAT_EQ(style.FramePadding.y, base.FramePadding.y * 2);
    EXPECT_FLOAT_EQ(style.ScrollbarSize, base.ScrollbarSize * 2);
    EXPECT_FLOAT_EQ(style.ItemSpacing.x, base.ItemSpacing.x * 2);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Text].y, 0.5f);

    // A later change starts again from the base: 1.5, not 2 x 1.5.
    scale_style(style, base, 1.5f);
    EXPECT_FLOAT_EQ(style.WindowPadding.x, std::floor(base.WindowPadding.x * 1.5f));
    EXPECT_FLOAT_EQ(style.ScrollbarSize, std::floor(base.ScrollbarSize * 1.5f));
    scale_style(style, base, 1.0f);
    EXPECT_FLOAT_EQ(style.FramePadding.x, base.FramePadding.x);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Text].y, 0.5f);
}

}  // namespace
}  // namespace varnolt::shell
