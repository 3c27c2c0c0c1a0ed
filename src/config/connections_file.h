// connections.toml as the program writes it. A file that failed to load is
// kept aside before the first save replaces it (config/broken_copy.h); if
// the copy cannot be made, the save does not happen.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/broken_copy.h"
#include "config/connections.h"

namespace varnolt {

class ConnectionsFile {
public:
    explicit ConnectionsFile(std::filesystem::path file) : guard_(std::move(file)) {}

    const std::filesystem::path& path() const { return guard_.path(); }
    // The load at start failed: keep the file before it is replaced.
    void load_failed() { guard_.load_failed(); }
    bool keeps_before_save() const { return guard_.keeps_before_save(); }

    // Writes `root`. When a broken file was copied aside first, the copy's
    // path comes back.
    using Clock = BrokenCopyClock;
    Result<std::optional<std::filesystem::path>> save(const Folder& root, Clock::time_point now = Clock::now());

private:
    BrokenFileGuard guard_;
};

// The status-line note after a broken connections.toml was kept.
std::string kept_broken_notice(const std::filesystem::path& copy);

}  // namespace varnolt
