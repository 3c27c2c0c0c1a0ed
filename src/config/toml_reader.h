// toml++ behind a Result: parse errors carry the reader's description and
// its position, typed getters fail on a wrong type.
#pragma once

#include <toml++/toml.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace varnolt::toml_in {

Result<toml::table> parse(std::string_view text);

// "at line L, column C" for a node with a known source position.
std::string where(const toml::node& node);

Error wrong_type(std::string_view key, std::string_view expected, const toml::node& node);

}  // namespace varnolt::toml_in
