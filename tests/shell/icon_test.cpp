/*
 * Samples single pixels of the default window icon to check its transparent margin, border, fill,
 * chevron and underscore colours.
 */
#include <gtest/gtest.h>

#include "shell/shell.h"

namespace varnolt::shell {
namespace {

// Packs the pixel as 0xRRGGBBAA, so & 0xff is alpha and each expected constant reads as colour
// then alpha.
unsigned rgba_at(const std::vector<std::uint8_t>& img, int x, int y) {
    const auto* p = &img[(static_cast<std::size_t>(y) * kIconSize + x) * 4];
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

TEST(WindowIcon, TerminalPromptOnRoundedSquare) {
    const auto img = make_icon_rgba();
    // 262144 bytes is 256 × 256 pixels of four bytes each.
    ASSERT_EQ(img.size(), 262144u);
    EXPECT_EQ(rgba_at(img, 0, 0) & 0xff, 0u);        // transparent margin
    EXPECT_EQ(rgba_at(img, 2, 128) & 0xff, 0u);
    EXPECT_EQ(rgba_at(img, 9, 128), 0x3b82f6ffu);   // border
    EXPECT_EQ(rgba_at(img, 40, 40), 0x1a1b1effu);   // fill
    EXPECT_EQ(rgba_at(img, 96, 105), 0x7ee787ffu);  // chevron
    EXPECT_EQ(rgba_at(img, 165, 174), 0xe6e6e6ffu); // underscore
}

}  // namespace
}  // namespace varnolt::shell
