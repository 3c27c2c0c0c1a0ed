/*
 * Ties connections.toml to a BrokenFileGuard, so every save runs the guard first and writes only
 * if the guard succeeded.
 */
#include "config/connections_file.h"

#include "config/data_files.h"

namespace varnolt {

namespace fs = std::filesystem;

std::string kept_broken_notice(const fs::path& copy) { return kept_broken_notice(fs::path(kConnectionsFile), copy); }

Result<std::optional<fs::path>> ConnectionsFile::save(const Folder& root, Clock::time_point now) {
    auto kept = guard_.before_save(now);
    if (!kept) return kept.take_error();
    VARNOLT_TRY(save_connections(path(), root));
    return kept;
}

}  // namespace varnolt
