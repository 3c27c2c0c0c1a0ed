// The password store. Saved passwords are kept in connections.toml as
// "m1:" + Base64 (sealed under the master-password key) or as Base64 of a
// blob of the platform's data protection; the prefix, not the current mode,
// decides how a value is read, so protected values stay readable after a
// master password is switched on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vault/vault_params.h"

namespace varnolt {

inline constexpr std::string_view kMasterPrefix = "m1:";

class Vault {
public:
    Vault() = default;
    // Master-password mode (locked) when `params` is set, else data protection.
    explicit Vault(std::optional<VaultParams> params) : params_(std::move(params)) {}

    const std::optional<VaultParams>& params() const { return params_; }
    bool master_password() const { return params_.has_value(); }
    bool locked() const { return params_ && !key_; }

    // The stored text for `plain` in the current mode.
    Result<std::string> encrypt_password(std::string_view plain) const;
    // The plain password of a stored text; changes nothing on failure.
    Result<Secret> decrypt_password(std::string_view stored) const;

    // Checks `entered` against the verifier and keeps the key on success.
    // `entered` is wiped and cleared in every case.
    Status unlock(Secret& entered);

    // Master-password mode with `key` (any previous key wiped).
    void set_master(VaultParams params, Secret key);
    // Back to data protection (the key wiped).
    void set_data_protection();

private:
    std::optional<VaultParams> params_;
    std::optional<Secret> key_;
};

// The data-protection form of `plain`: Base64 of the platform's blob.
Result<std::string> protect_password(std::string_view plain);

}  // namespace varnolt
