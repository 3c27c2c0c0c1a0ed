// Parsing of OSC strings and of the colour notations hosts use in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varnolt::term {

// "rgb:R/G/B" (1 to 4 hex digits per channel, scaled to 8 bits) or "#RGB" up
// to "#RRRRGGGGBBBB" (high bits kept), as 0xRRGGBB. Colour names are not known.
std::optional<uint32_t> parse_color(std::string_view spec);

// A decimal number of at most five digits (OSC and palette numbers).
std::optional<int> parse_number(std::string_view s);

// Splits off the text before the next ';' (all of it when there is none).
std::string_view next_field(std::string_view& s);

}  // namespace varnolt::term
