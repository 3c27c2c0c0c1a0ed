// A data file that failed to load may still hold what the user wants back,
// so before the first save replaces it, it is copied aside as
// "<name>.broken-YYYY-MM-DD" (then "-2", "-3", ... when that name is taken:
// an earlier copy is never overwritten). If the copy cannot be made, the
// save must not happen.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace varnolt {

// Copies taken of one file on one day; far more than anyone will make.
inline constexpr int kMaxBrokenCopies = 1000;

using BrokenCopyClock = std::chrono::system_clock;

// "connections.toml.broken-2024-05-01", with "-{n}" added for n > 1.
std::filesystem::path broken_copy_path(const std::filesystem::path& file, BrokenCopyClock::time_point day, int n);

// Copies `file` to its first free broken-copy name of `now`'s day: the
// copy's path, none when there is no file to keep.
Result<std::optional<std::filesystem::path>> keep_broken_copy(const std::filesystem::path& file,
                                                              BrokenCopyClock::time_point now);

// The status-line note after `file` was kept as `copy` ("connections.toml
// не загрузился при запуске; прежний файл сохранён как ...").
std::string kept_broken_notice(const std::filesystem::path& file, const std::filesystem::path& copy);

// Keeps a file aside once, before its first save after a failed load.
class BrokenFileGuard {
public:
    explicit BrokenFileGuard(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& path() const { return file_; }
    // The load at start failed (in whole or in part): keep the file before
    // it is replaced.
    void load_failed() { keep_before_save_ = true; }
    bool keeps_before_save() const { return keep_before_save_; }
    // Before a save: the copy's path when one was made now. An error means
    // the save must not happen (the next one tries again).
    Result<std::optional<std::filesystem::path>> before_save(BrokenCopyClock::time_point now);

private:
    std::filesystem::path file_;
    bool keep_before_save_ = false;
};

}  // namespace varnolt
