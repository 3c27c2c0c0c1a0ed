// The vault's state in the App and its two pieces of UI: the unlock screen
// (the whole window while the vault is locked) and the "Включить
// мастер-пароль" dialog. Both are drawn by the frame loop and act at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"
#include "config/connections.h"
#include "vault/flows.h"
#include "vault/vault.h"

namespace varnolt {

struct EnableDialog {
    Secret password;
    Secret repeat;
    std::string error;
};

struct VaultState {
    VaultState() = default;
    VaultState(std::optional<VaultParams> params, const std::filesystem::path& data_dir)
        : vault(std::move(params)), files(VaultFiles::in(data_dir)) {}

    Vault vault;
    VaultFiles files;
    Secret unlock_input;
    std::string unlock_error;
    bool reset_armed = false;
    std::optional<EnableDialog> enable_dialog;
    Argon2Cost enable_cost;  // the written defaults; lowered only by tests
};

inline bool vault_locked(const VaultState& s) { return s.vault.locked(); }
inline Result<std::string> encrypt_password(const VaultState& s, std::string_view plain) {
    return s.vault.encrypt_password(plain);
}
// An empty stored text (no saved password) gives an empty password.
inline Result<Secret> decrypt_password(const VaultState& s, std::string_view stored) {
    if (stored.empty()) return Secret();
    return s.vault.decrypt_password(stored);
}

// The menu entry "Включить мастер-пароль...": the dialog with empty fields.
void open_enable_dialog(VaultState& s);
// The menu entry "Отключить мастер-пароль (вернуться к DPAPI)".
inline void disable_master_password(VaultState& s, Folder& tree, std::string& status) {
    disable_master_password(s.vault, tree, status, s.files);
}

enum class UnlockOutcome { None, Unlocked, Failed, Reset, ResetArmed };

// Draws the unlock screen over the whole main viewport and runs Unlock or
// Reset when the user asks for it.
UnlockOutcome draw_unlock_screen(VaultState& s, Folder& tree, std::string& status);

enum class EnableOutcome { None, Closed, Enabled, Failed, Cancelled };

// Draws the dialog while it is open (Closed when it is not) and runs Enable
// when "Включить" is pressed.
EnableOutcome draw_enable_dialog(VaultState& s, Folder& tree, std::string& status);

}  // namespace varnolt
