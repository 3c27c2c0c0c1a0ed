// settings.toml on disk. Read at start with what could not be used said in
// the status line; a file that could not be used whole is kept aside
// before the first save replaces it (config/broken_copy.h), so a value the
// user wrote by hand is never lost to a save of the defaults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/broken_copy.h"
#include "config/settings.h"

namespace varnolt {

struct LoadedSettings {
    Settings settings;
    // The status line's text when the file could not be used whole
    // ("settings.toml: ..."); empty when it was, or is absent.
    std::string problem;
};

LoadedSettings read_settings_file(const std::filesystem::path& file);

class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path file) : guard_(std::move(file)) {}
    // The file could not be used whole at start: keep it before it is replaced.
    void load_failed() { guard_.load_failed(); }

    // Writes `s`. When the damaged file was copied aside first, the copy's
    // path comes back; if it could not be, nothing is written.
    Result<std::optional<std::filesystem::path>> save(const Settings& s,
                                                      BrokenCopyClock::time_point now = BrokenCopyClock::now());

private:
    BrokenFileGuard guard_;
};

// The status-line note after a damaged settings.toml was kept.
std::string kept_settings_notice(const std::filesystem::path& copy);

}  // namespace varnolt
