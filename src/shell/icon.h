// The program's icon, drawn by the program: a terminal prompt on a dark
// rounded square with a blue border.
#pragma once

#include <cstdint>
#include <vector>

namespace varnolt::shell {

// `size` x `size` RGBA, straight alpha, top row first (the window gets the
// 256 one; the executable's and the package's icons the others).
inline constexpr int kIconSize = 256;
std::vector<std::uint8_t> make_icon_rgba(int size = kIconSize);

}  // namespace varnolt::shell
