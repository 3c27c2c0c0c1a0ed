// A record's TOML keys as a table: the key, the member it fills and whether
// it must be present. The same table reads a document's keys into the record
// (unknown keys ignored, a wrong type or a missing required key failing the
// whole document) and writes the record back, one "key = value" line per
// field in the table's order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "config/toml_reader.h"
#include "config/toml_writer.h"

namespace varnolt::toml_fields {

template <class R>
struct Field {
    std::string_view key;
    std::variant<std::string R::*, bool R::*, float R::*, std::uint16_t R::*, std::uint32_t R::*, std::uint64_t R::*>
        member;
    bool required = false;
};

// Fills `record` from the keys of `table` that `fields` names. A missing
// required key is reported as "missing field `key` in {what}" with the
// table's position, or without them when `what` is empty.
template <class R>
Status read(const toml::table& table, std::span<const Field<R>> fields, R& record, std::string_view what = {}) {
    for (const Field<R>& f : fields) {
        const toml::node* node = table.get(f.key);
        if (!node) {
            if (!f.required) continue;
            return what.empty() ? toml_in::missing(f.key) : toml_in::missing(f.key, what, table);
        }
        VARNOLT_TRY(std::visit([&](auto member) { return toml_in::read(*node, f.key, record.*member); }, f.member));
    }
    return {};
}

inline std::string value_text(const std::string& v) { return toml_out::quote(v); }
inline std::string value_text(bool v) { return v ? "true" : "false"; }
inline std::string value_text(float v) { return toml_out::float32(v); }
template <class T>
std::string value_text(T v) {
    return std::to_string(v);
}

// "key = value\n" for every field, in the table's order.
template <class R>
std::string write(const R& record, std::span<const Field<R>> fields) {
    std::string out;
    for (const Field<R>& f : fields) {
        out += f.key;
        out += " = ";
        out += std::visit([&](auto member) { return value_text(record.*member); }, f.member);
        out += '\n';
    }
    return out;
}

}  // namespace varnolt::toml_fields
