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
    VaultState(std::optional<VaultParams> params, VaultFiles files)
        : vault(std::move(params)), files(std::move(files)) {}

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
// The status line after each flow.
inline constexpr const char* kEnabledStatus = "Мастер-пароль включён";
std::string disable_status(const Status& result);
std::string reset_status(const Status& result);

// The menu entry "Отключить мастер-пароль (вернуться к DPAPI)": runs Disable
// and writes its outcome into `status`.
inline void disable_master_password(VaultState& s, Folder& tree, std::string& status) {
    status = disable_status(disable_master_password(s.vault, tree, s.files));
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
