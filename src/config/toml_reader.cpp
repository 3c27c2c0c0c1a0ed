#include "config/toml_reader.h"

namespace varnolt::toml_in {

Result<toml::table> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        const auto& pos = e.source().begin;
        return Error(std::string(e.description()) + " at line " + std::to_string(pos.line) + ", column " +
                     std::to_string(pos.column));
    } catch (const std::exception& e) {
        return Error(e.what());
    }
}

std::string where(const toml::node& node) {
    const auto& pos = node.source().begin;
    if (pos.line == 0) return {};
    return " at line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column);
}

Error wrong_type(std::string_view key, std::string_view expected, const toml::node& node) {
    return Error("invalid type for key `" + std::string(key) + "`: expected " + std::string(expected) + where(node));
}

}  // namespace varnolt::toml_in
