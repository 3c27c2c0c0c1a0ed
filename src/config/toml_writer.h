// A small TOML writer that keeps the caller's key order (toml++ orders
// tables by key, so our files are written here).
#pragma once

#include <string>
#include <string_view>

namespace varnolt::toml_out {

// A TOML basic string with the required escapes.
std::string quote(std::string_view text);
// The shortest decimal form that reads back as the same 32-bit float,
// with ".0" added to integral values (14 -> "14.0").
std::string float32(float value);

}  // namespace varnolt::toml_out
