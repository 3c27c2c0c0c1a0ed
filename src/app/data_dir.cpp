/*
 * Picks the data directory by precedence: VARNOLT_DATA_DIR when set, then the executable's folder
 * when it can be written, then the roaming folder, else the relative path "varnolt". data_dir()
 * runs that choice once per process and hands every caller the same path. migrate_from_roaming
 * copies the listed files from the roaming folder only when that folder has a connections file and
 * the target does not, and migration_notice turns the copied names into the status text.
 */
#include "app/data_dir.h"

#include <cstdlib>
#include <mutex>

#include "base/file.h"
#include "base/path_text.h"
#include "platform/platform.h"

namespace varnolt {

namespace fs = std::filesystem;

DataDirInputs current_data_dir_inputs() {
    DataDirInputs in;
    in.env_value = platform::environment_text("VARNOLT_DATA_DIR");
    in.executable = platform::executable_path();
    in.roaming = platform::roaming_data_folder();
    return in;
}

fs::path resolve_data_dir(const DataDirInputs& in) {
    std::error_code ec;
    if (in.env_value) {
        const fs::path dir = path_from_utf8(*in.env_value);
        // A set but empty value gives an empty path; nothing is created and it is still returned,
        // without falling through to the other choices.
        if (!dir.empty()) fs::create_directories(dir, ec);  // a failure shows up later as file errors
        return dir;
    }
    if (in.executable && in.executable->has_parent_path()) {
        fs::path dir = in.executable->parent_path();
        // An executable folder that cannot be written falls through to the roaming folder.
        if (platform::directory_is_writable(dir)) return dir;
    }
    // With no roaming folder the fallback is relative, so it lands under the current working
    // directory.
    fs::path dir = in.roaming ? *in.roaming : fs::path("varnolt");
    fs::create_directories(dir, ec);
    return dir;
}

const fs::path& data_dir() {
    static std::once_flag once;
    static fs::path dir;
    // Later calls get the same reference, so a change to the environment after the first call is
    // not seen.
    std::call_once(once, [] { dir = resolve_data_dir(current_data_dir_inputs()); });
    return dir;
}

std::vector<std::string> migrate_from_roaming(const std::optional<fs::path>& roaming, const fs::path& dir) {
    std::vector<std::string> copied;
    if (!roaming || platform::same_path(*roaming, dir)) return copied;
    std::error_code ec;
    // The connections file decides the whole migration: once the target has one, every later start
    // copies nothing, which keeps the migration one-time.
    if (!fs::exists(*roaming / kConnectionsFile, ec) || fs::exists(dir / kConnectionsFile, ec)) return copied;
    for (const std::string_view name : kMigratedFiles) {
        const fs::path from = *roaming / name, to = dir / name;
        if (!fs::exists(from, ec) || fs::exists(to, ec)) continue;
        // copy_file refuses to overwrite, so a file that appeared meanwhile is kept.
        if (fs::copy_file(from, to, fs::copy_options::none, ec) && !ec) copied.emplace_back(name);
    }
    return copied;
}

std::string migration_notice(const std::vector<std::string>& names, const fs::path& from, const fs::path& to) {
    std::string joined;
    // The names are joined with ", ", so {"a", "b"} gives "a, b".
    for (const auto& n : names) {
        if (!joined.empty()) joined += ", ";
        joined += n;
    }
    return "Файлы " + joined + " скопированы из " + display_path(from) + " в " + display_path(to) +
           ". Старые копии остались на месте, удали их, когда убедишься, что всё работает.";
}

}  // namespace varnolt
