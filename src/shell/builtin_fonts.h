// Fonts compiled into the program: Hack (the terminal's built-in monospace
// font) and DejaVu Sans (the interface font, which covers Cyrillic).
#pragma once

#include <cstddef>
#include <span>

namespace varnolt::shell {

std::span<const unsigned char> hack_regular_ttf();
std::span<const unsigned char> dejavu_sans_ttf();

}  // namespace varnolt::shell
