#include "config/connections_file.h"

#include <cstdio>

#include "base/file.h"

namespace varnolt {

namespace fs = std::filesystem;

fs::path broken_copy_path(const fs::path& file, ConnectionsFile::Clock::time_point day, int n) {
    // The date in UTC: the same on every platform, and only there to tell copies apart.
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(day)};
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    fs::path out = file;
    out += ".broken-";
    out += date;
    if (n > 1) out += "-" + std::to_string(n);
    return out;
}

std::string kept_broken_notice(const fs::path& copy) {
    return "connections.toml не загрузился при запуске; прежний файл сохранён как " + display_path(copy);
}

Result<std::optional<fs::path>> ConnectionsFile::save(const Folder& root, Clock::time_point now) {
    std::optional<fs::path> kept;
    if (keep_before_save_) {
        std::error_code ec;
        const fs::file_type type = fs::symlink_status(file_, ec).type();
        if (type != fs::file_type::not_found) {
            for (int n = 1; !kept; ++n) {
                if (n > kMaxBrokenCopies) return Error("слишком много сохранённых копий " + display_path(file_));
                const fs::path copy = broken_copy_path(file_, now, n);
                if (fs::symlink_status(copy, ec).type() != fs::file_type::not_found) continue;
                // copy_file with no options refuses to overwrite, should the
                // name appear in between.
                if (!fs::copy_file(file_, copy, fs::copy_options::none, ec) || ec)
                    return Error(ec.message())
                        .wrap("не удалось сохранить копию " + display_path(file_) + " как " + display_path(copy));
                kept = copy;
            }
        }
        keep_before_save_ = false;
    }
    VARNOLT_TRY(save_connections(file_, root));
    return kept;
}

}  // namespace varnolt
