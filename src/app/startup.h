// What building the App reads from disk, in its order: migration from the
// roaming folder, the connection tree, the vault parameters, the settings,
// and the status line that results.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/connections.h"
#include "config/settings.h"
#include "vault/vault_params.h"

namespace varnolt {

struct StartupState {
    Folder tree;
    std::optional<VaultParams> vault_params;
    Settings settings;
    std::string status;
    // connections.toml exists but could not be loaded: keep it before the first save.
    bool connections_load_failed = false;
    // settings.toml could not be used whole (the status line says why):
    // keep it before the first save.
    bool settings_load_failed = false;
};

StartupState load_startup_state(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& roaming);

}  // namespace varnolt
