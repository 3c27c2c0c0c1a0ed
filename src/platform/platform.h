// Operating-system services. One implementation per OS: platform_linux.cpp
// (built and tested here) and platform_windows.cpp (built only on Windows).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace varnolt::platform {

// Full path of the running executable.
std::optional<std::filesystem::path> executable_path();

// The user's roaming application-data folder joined with "varnolt".
// Linux: $XDG_CONFIG_HOME/varnolt, else ~/.config/varnolt.
std::optional<std::filesystem::path> roaming_data_folder();

// The user's profile (home) folder.
std::optional<std::filesystem::path> profile_folder();

// The user's downloads folder.
std::optional<std::filesystem::path> downloads_folder();

std::uint32_t process_id();

// Whether a file can be created in `dir`: creates (or truncates)
// ".varnolt-write-test-<pid>" for writing, deletes it (a failed delete is
// ignored), then closes it.
bool directory_is_writable(const std::filesystem::path& dir);

// Compares two paths component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// An environment variable's value as UTF-8 text (Windows keeps the
// environment in UTF-16; its narrow copy is in the ANSI code page). None
// when unset.
std::optional<std::string> environment_text(const char* name);

}  // namespace varnolt::platform
