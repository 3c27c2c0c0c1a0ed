// Switching the vault between its modes: enabling a master password
// (re-encrypting every saved password), disabling it (back to data
// protection) and resetting a forgotten one (deleting every saved password).
// vault.toml is always written before connections.toml, so a failure in
// between leaves a state in which every stored value is still readable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/error.h"
#include "base/secret.h"
#include "config/connections.h"
#include "vault/vault.h"

namespace varnolt {

// Writes the connection tree (the App's save of connections.toml); errors
// carry their own context.
using SaveTree = std::function<Status(const Folder&)>;

// Where the flows write: vault.toml, and the tree through the caller's save.
struct VaultFiles {
    std::filesystem::path vault;
    SaveTree save_tree;

    // vault.toml of `data_dir` and a plain save of its connections.toml.
    static VaultFiles in(const std::filesystem::path& data_dir);
};

// A plain save of `file` with the context "запись {file}" on failure.
SaveTree save_tree_to(std::filesystem::path file);

// Argon2id costs written by Enable; tests lower them to stay fast.
struct Argon2Cost {
    std::uint32_t m_cost_kib = 65536;
    std::uint32_t t_cost = 3;
    std::uint32_t p_cost = 1;
};

inline constexpr std::size_t kMinMasterPasswordChars = 10;

// The flows change the vault, the tree and the files; the caller shows the
// outcome (the texts are the UI's).

// Enable: on success the tree is replaced by its re-encrypted copy.
Status enable_master_password(Vault& vault, Folder& tree, const VaultFiles& files, const Secret& password,
                              const Secret& repeat, const Argon2Cost& cost = {});

// Disable: back to data protection; on failure the tree in memory is unchanged.
Status disable_master_password(Vault& vault, Folder& tree, const VaultFiles& files);

// Reset: every saved password dropped, vault.toml deleted.
Status reset_master_password(Vault& vault, Folder& tree, const VaultFiles& files);

}  // namespace varnolt
