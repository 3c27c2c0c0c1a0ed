/*
 * Reads and writes vault.toml through one field table, kFields, so parsing and writing cover the
 * same five keys in the same order.
 */
#include "vault/vault_params.h"

#include "base/file.h"
#include "config/toml_fields.h"

namespace varnolt {

namespace {

using F = toml_fields::Field<VaultParams>;
// All five are required; the file is written in this order.
constexpr F kFields[] = {
    {"m_cost_kib", &VaultParams::m_cost_kib, true}, {"t_cost", &VaultParams::t_cost, true},
    {"p_cost", &VaultParams::p_cost, true},         {"salt", &VaultParams::salt, true},
    {"verifier", &VaultParams::verifier, true},
};

}  // namespace

Result<VaultParams> parse_vault_params(std::string_view text) {
    auto doc = toml_in::parse(text);
    if (!doc) return doc.take_error();
    VaultParams p;
    VARNOLT_TRY(toml_fields::read<VaultParams>(*doc, kFields, p));
    // This cap is checked after the field reads, so a missing or mistyped key is reported before
    // an oversized t_cost.
    if (p.t_cost > kMaxTimeCost)
        return Error("invalid value " + std::to_string(p.t_cost) + " for key `t_cost`: expected at most " +
                     std::to_string(kMaxTimeCost));
    return p;
}

std::string serialize_vault_params(const VaultParams& p) { return toml_fields::write<VaultParams>(p, kFields); }

Result<std::optional<VaultParams>> load_vault_params(const std::filesystem::path& file) {
    auto text = read_file_if_exists(file);
    if (!text) return text.take_error().wrap("чтение " + display_path(file));
    // Three outcomes: a read error, an absent file as an empty optional, or the parsed parameters;
    // only the last two are successes.
    if (!*text) return std::optional<VaultParams>();
    auto params = parse_vault_params(**text);
    if (!params) return params.take_error().wrap("разбор " + display_path(file));
    return std::optional<VaultParams>(std::move(params).value());
}

}  // namespace varnolt
