#include "vault/vault_params.h"

#include <limits>

#include "base/file.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"

namespace varnolt {

namespace {

Status read_u32(const toml::node& n, std::string_view key, std::uint32_t& out) {
    auto i = n.as_integer();
    if (!i) return toml_in::wrong_type(key, "u32", n);
    const std::int64_t v = i->get();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
        return Error("invalid value " + std::to_string(v) + " for key `" + std::string(key) + "`: expected u32" +
                     toml_in::where(n));
    out = static_cast<std::uint32_t>(v);
    return {};
}

Status read_text(const toml::node& n, std::string_view key, std::string& out) {
    auto s = n.as_string();
    if (!s) return toml_in::wrong_type(key, "a string", n);
    out = s->get();
    return {};
}

}  // namespace

Result<VaultParams> parse_vault_params(std::string_view text) {
    auto doc = toml_in::parse(text);
    if (!doc) return doc.take_error();
    VaultParams p;
    bool seen[5] = {};
    for (auto&& [k, v] : *doc) {
        const std::string_view key = k.str();
        if (key == "m_cost_kib") {
            VARNOLT_TRY(read_u32(v, key, p.m_cost_kib));
            seen[0] = true;
        } else if (key == "t_cost") {
            VARNOLT_TRY(read_u32(v, key, p.t_cost));
            seen[1] = true;
        } else if (key == "p_cost") {
            VARNOLT_TRY(read_u32(v, key, p.p_cost));
            seen[2] = true;
        } else if (key == "salt") {
            VARNOLT_TRY(read_text(v, key, p.salt));
            seen[3] = true;
        } else if (key == "verifier") {
            VARNOLT_TRY(read_text(v, key, p.verifier));
            seen[4] = true;
        }
    }
    static constexpr const char* kKeys[] = {"m_cost_kib", "t_cost", "p_cost", "salt", "verifier"};
    for (int i = 0; i < 5; ++i)
        if (!seen[i]) return Error(std::string("missing field `") + kKeys[i] + "`");
    return p;
}

std::string serialize_vault_params(const VaultParams& p) {
    std::string out;
    out += "m_cost_kib = " + std::to_string(p.m_cost_kib) + "\n";
    out += "t_cost = " + std::to_string(p.t_cost) + "\n";
    out += "p_cost = " + std::to_string(p.p_cost) + "\n";
    out += "salt = " + toml_out::quote(p.salt) + "\n";
    out += "verifier = " + toml_out::quote(p.verifier) + "\n";
    return out;
}

Result<std::optional<VaultParams>> load_vault_params(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec) return std::optional<VaultParams>();
        return text.take_error().wrap("чтение " + display_path(file));
    }
    auto params = parse_vault_params(*text);
    if (!params) return params.take_error().wrap("разбор " + display_path(file));
    return std::optional<VaultParams>(std::move(params).value());
}

}  // namespace varnolt
