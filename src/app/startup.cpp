/*
 * Reads the data folder's files into a StartupState, keeping defaults where a file is missing or
 * fails to load, and builds a single status line from the problems.
 */
#include "app/startup.h"

#include "app/data_dir.h"
#include "config/settings_file.h"

namespace varnolt {

StartupState load_startup_state(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& roaming) {
    const DataFiles files{dir};
    StartupState st;
    const std::vector<std::string> copied = migrate_from_roaming(roaming, dir);

    st.tree = default_tree();
    // An error keeps the default tree and sets the failed flag; success with no value also leaves
    // the default tree.
    auto tree = load_connections(files.connections());
    if (!tree) {
        st.status = "Не удалось загрузить подключения: " + tree.error().chain();
        st.connections_load_failed = true;
    } else if (tree->has_value()) {
        st.tree = std::move(**tree);
    }

    auto params = load_vault_params(files.vault());
    if (!params)
        st.status = "Не удалось прочитать vault.toml: " + params.error().chain();
    else
        st.vault_params = std::move(*params);

    // The migration notice is written only when no load error already filled the status line.
    if (!copied.empty() && st.status.empty() && roaming) st.status = migration_notice(copied, *roaming, dir);

    LoadedSettings settings = read_settings_file(files.settings());
    st.settings = std::move(settings.settings);
    if (!settings.problem.empty()) {
        st.settings_load_failed = true;
        // Appended after ". " to an earlier message: "A" plus problem "B" gives "A. B".
        st.status = st.status.empty() ? settings.problem : st.status + ". " + settings.problem;
    }
    return st;
}

}  // namespace varnolt
