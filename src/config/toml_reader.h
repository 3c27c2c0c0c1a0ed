// toml++ behind a Result: parse errors carry the reader's description and
// its position. The typed field readers are shared by every file the
// program reads (settings, connections, vault parameters), so a wrong type
// or an out-of-range number is reported the same way everywhere.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace varnolt::toml_in {

Result<toml::table> parse(std::string_view text);

// " at line L, column C" for a node with a known source position.
std::string where(const toml::node& node);

Error wrong_type(std::string_view key, std::string_view expected, const toml::node& node);
// "missing field `key`", or with "in {what}" and the position of `table`.
Error missing(std::string_view key);
Error missing(std::string_view key, std::string_view what, const toml::node& table);

Status read(const toml::node& node, std::string_view key, std::string& out);
Status read(const toml::node& node, std::string_view key, bool& out);
// A float key also accepts an integer.
Status read(const toml::node& node, std::string_view key, float& out);

// An integer that fits the unsigned type; its name in errors is "u16",
// "u32" or "u64".
template <class T>
requires std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)Status
    read(const toml::node& node, std::string_view key, T& out) {
    const std::string type = "u" + std::to_string(8 * sizeof(T));
    const auto* i = node.as_integer();
    if (!i) return wrong_type(key, type, node);
    const std::int64_t v = i->get();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        return Error("invalid value " + std::to_string(v) + " for key `" + std::string(key) + "`: expected " + type +
                     where(node));
    out = static_cast<T>(v);
    return {};
}

}  // namespace varnolt::toml_in
