// The master-password parameters kept in vault.toml: the Argon2id costs,
// the salt and the verifier (both standard Base64).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnolt {

struct VaultParams {
    std::uint32_t m_cost_kib = 0;
    std::uint32_t t_cost = 0;
    std::uint32_t p_cost = 0;
    std::string salt;
    std::string verifier;

    friend bool operator==(const VaultParams&, const VaultParams&) = default;
};

// Argon2 passes above this are refused when the file is read: unlocking
// runs every pass on the user's wait, and a damaged or planted vault.toml
// could otherwise hold it for hours. The program writes 3.
inline constexpr std::uint32_t kMaxTimeCost = 1000;

// All five keys are required; unknown keys are ignored; t_cost is at most
// kMaxTimeCost.
Result<VaultParams> parse_vault_params(std::string_view text);
std::string serialize_vault_params(const VaultParams& params);

// std::nullopt when the file does not exist (no master password configured).
// Errors carry "чтение {path}" or "разбор {path}".
Result<std::optional<VaultParams>> load_vault_params(const std::filesystem::path& file);

}  // namespace varnolt
