// connections.toml as the program writes it. A file that failed to load may
// still hold connections the user wants back, so before the first save
// after such a failure it is copied aside as
// "connections.toml.broken-YYYY-MM-DD" (then "-2", "-3", ... when that name
// is taken: an earlier copy is never overwritten). If the copy cannot be
// made, the save does not happen.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/connections.h"

namespace varnolt {

// Copies taken on one day; far more than anyone will make.
inline constexpr int kMaxBrokenCopies = 1000;

class ConnectionsFile {
public:
    explicit ConnectionsFile(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& path() const { return file_; }
    // The load at start failed: keep the file before it is replaced.
    void load_failed() { keep_before_save_ = true; }
    bool keeps_before_save() const { return keep_before_save_; }

    // Writes `root`. When a broken file was copied aside first, the copy's
    // path comes back.
    using Clock = std::chrono::system_clock;
    Result<std::optional<std::filesystem::path>> save(const Folder& root, Clock::time_point now = Clock::now());

private:
    std::filesystem::path file_;
    bool keep_before_save_ = false;
};

// "connections.toml.broken-2024-05-01", with "-{n}" added for n > 1.
std::filesystem::path broken_copy_path(const std::filesystem::path& file, ConnectionsFile::Clock::time_point day,
                                       int n);

// The status-line note after a broken file was kept.
std::string kept_broken_notice(const std::filesystem::path& copy);

}  // namespace varnolt
