// The master-password parameters kept in vault.toml.
#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"

namespace varnolt {

struct VaultParams {};

// std::nullopt when the file does not exist (no master password configured).
Result<std::optional<VaultParams>> load_vault_params(const std::filesystem::path& file);

}  // namespace varnolt
