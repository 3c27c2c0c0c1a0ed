#include "vault/vault_params.h"

namespace varnolt {

Result<std::optional<VaultParams>> load_vault_params(const std::filesystem::path&) { return std::optional<VaultParams>(); }

}  // namespace varnolt
