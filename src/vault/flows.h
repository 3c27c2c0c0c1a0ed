// Switching the vault between its modes: enabling a master password
// (re-encrypting every saved password), disabling it (back to data
// protection) and resetting a forgotten one (deleting every saved password).
// vault.toml is always written before connections.toml, so a failure in
// between leaves a state in which every stored value is still readable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/secret.h"
#include "config/connections.h"
#include "vault/vault.h"

namespace varnolt {

// The two files the flows write.
struct VaultFiles {
    std::filesystem::path vault;        // vault.toml
    std::filesystem::path connections;  // connections.toml

    static VaultFiles in(const std::filesystem::path& data_dir) {
        return {data_dir / "vault.toml", data_dir / "connections.toml"};
    }
};

// Argon2id costs written by Enable; tests lower them to stay fast.
struct Argon2Cost {
    std::uint32_t m_cost_kib = 65536;
    std::uint32_t t_cost = 3;
    std::uint32_t p_cost = 1;
};

inline constexpr std::size_t kMinMasterPasswordChars = 10;

// Enable: on success the tree is replaced by its re-encrypted copy and
// `status` reads "Мастер-пароль включён"; the error is shown in the dialog.
Status enable_master_password(Vault& vault, Folder& tree, std::string& status, const VaultFiles& files,
                              const Secret& password, const Secret& repeat, const Argon2Cost& cost = {});

// Disable: the outcome goes to `status`.
void disable_master_password(Vault& vault, Folder& tree, std::string& status, const VaultFiles& files);

// Reset: every saved password dropped, vault.toml deleted; outcome in `status`.
void reset_master_password(Vault& vault, Folder& tree, std::string& status, const VaultFiles& files);

}  // namespace varnolt
