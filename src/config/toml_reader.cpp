/*
 * Wraps toml++ parsing and typed field reads so that each failure comes back as an Error instead
 * of an exception. parse turns a toml++ parse_error into a message with its line and column. Each
 * read overload checks the node's type and writes `out` only on success. Otherwise it reports the
 * key together with where(), which appends a position when the node has one.
 */
#include "config/toml_reader.h"

namespace varnolt::toml_in {

Result<toml::table> parse(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The position used is the start of the source region that toml++ attached to the error,
        // printed as toml++ numbers it.
        const auto& pos = e.source().begin;
        return Error(std::string(e.description()) + " at line " + std::to_string(pos.line) + ", column " +
                     std::to_string(pos.column));
    } catch (const std::exception& e) {
        // Any other standard exception thrown while parsing is also turned into an Error carrying
        // its what() text.
        return Error(e.what());
    }
}

std::string where(const toml::node& node) {
    const auto& pos = node.source().begin;
    // A line of 0 is taken as "no known position", so the suffix is left out and the message ends
    // at the expected type or table name.
    if (pos.line == 0) return {};
    return " at line " + std::to_string(pos.line) + ", column " + std::to_string(pos.column);
}

Error wrong_type(std::string_view key, std::string_view expected, const toml::node& node) {
    return Error("invalid type for key `" + std::string(key) + "`: expected " + std::string(expected) + where(node));
}

Error missing(std::string_view key) { return Error("missing field `" + std::string(key) + "`"); }

Error missing(std::string_view key, std::string_view what, const toml::node& table) {
    return Error("missing field `" + std::string(key) + "` in " + std::string(what) + where(table));
}

Status read(const toml::node& node, std::string_view key, std::string& out) {
    const auto* s = node.as_string();
    if (!s) return wrong_type(key, "a string", node);
    out = s->get();
    return {};
}

Status read(const toml::node& node, std::string_view key, bool& out) {
    const auto* b = node.as_boolean();
    if (!b) return wrong_type(key, "a boolean", node);
    out = b->get();
    return {};
}

Status read(const toml::node& node, std::string_view key, float& out) {
    // A floating value is narrowed to float. An integer is accepted too, so `size = 14` reads as
    // 14.0f, though integers above 2^24 can lose precision in that conversion.
    if (const auto* f = node.as_floating_point())
        out = static_cast<float>(f->get());
    else if (const auto* i = node.as_integer())
        out = static_cast<float>(i->get());
    else
        return wrong_type(key, "float", node);
    return {};
}

}  // namespace varnolt::toml_in
