/*
 * Makes the dated side copy of a data file that failed to load, and makes that copy a condition of
 * the file's first save. BrokenFileGuard::before_save calls keep_broken_copy, which tries the
 * names from broken_copy_path in order of n until one is free.
 */
#include "config/broken_copy.h"

#include <cstdio>

#include "base/file.h"

namespace varnolt {

namespace fs = std::filesystem;

fs::path broken_copy_path(const fs::path& file, BrokenCopyClock::time_point day, int n) {
    // The date in UTC: the same on every platform, and only there to tell copies apart.
    const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(day)};
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    fs::path out = file;
    out += ".broken-";
    out += date;
    // n = 1 has no suffix, so the names run "file.broken-2024-05-01", then "-2", "-3" and so on.
    if (n > 1) out += "-" + std::to_string(n);
    return out;
}

Result<std::optional<fs::path>> keep_broken_copy(const fs::path& file, BrokenCopyClock::time_point now) {
    std::error_code ec;
    // A missing file is nothing to keep, so it gives an empty optional rather than an error.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return std::optional<fs::path>();
    for (int n = 1; n <= kMaxBrokenCopies; ++n) {
        const fs::path copy = broken_copy_path(file, now, n);
        // symlink_status does not follow links, so any name that exists in any form, a dangling
        // link included, is skipped.
        if (fs::symlink_status(copy, ec).type() != fs::file_type::not_found) continue;
        // copy_file with no options refuses to overwrite, should the name
        // appear in between.
        if (!fs::copy_file(file, copy, fs::copy_options::none, ec) || ec)
            return os_error(ec).wrap("не удалось сохранить копию " + display_path(file) + " как " + display_path(copy));
        return std::optional<fs::path>(copy);
    }
    // Every one of the kMaxBrokenCopies names for that day is taken, so this is an error and the
    // save must not happen.
    return Error("слишком много сохранённых копий " + display_path(file));
}

std::string kept_broken_notice(const fs::path& file, const fs::path& copy) {
    return display_path(file.filename()) + " не загрузился при запуске; прежний файл сохранён как " + display_path(copy);
}

Result<std::optional<fs::path>> BrokenFileGuard::before_save(BrokenCopyClock::time_point now) {
    if (!keep_before_save_) return std::optional<fs::path>();
    auto kept = keep_broken_copy(file_, now);
    // The flag clears after a copy, or after finding there was no file. On an error it stays set,
    // so the next save tries again.
    if (kept) keep_before_save_ = false;
    return kept;
}

}  // namespace varnolt
