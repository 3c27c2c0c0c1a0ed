// The one directory that holds every file of the program, resolved once per
// process (thread-safe) on first use, and the paths of the files in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/data_files.h"

namespace varnolt {

// The pieces resolution depends on, so tests can give their own.
struct DataDirInputs {
    std::optional<std::string> env_value;  // VARNOLT_DATA_DIR, also when empty
    std::optional<std::filesystem::path> executable;
    std::optional<std::filesystem::path> roaming;
};

DataDirInputs current_data_dir_inputs();
// Resolution itself; creates directories as the rules say.
std::filesystem::path resolve_data_dir(const DataDirInputs& in);

const std::filesystem::path& data_dir();
// The files of the resolved data directory.
inline DataFiles data_files() { return DataFiles{data_dir()}; }

// One-time copy from the old per-user folder; returns the names copied.
std::vector<std::string> migrate_from_roaming(const std::optional<std::filesystem::path>& roaming,
                                              const std::filesystem::path& dir);
std::string migration_notice(const std::vector<std::string>& names, const std::filesystem::path& from,
                             const std::filesystem::path& to);

}  // namespace varnolt
