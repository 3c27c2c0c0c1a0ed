// Whole-file reading and safe replacement. A file is replaced by writing the
// sibling "<name>.tmp" (for settings.toml: settings.toml.tmp), flushing it to
// disk and renaming it over the target, so a crash leaves either the old or
// the new content, never a truncated file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnolt {

// Upper bound on files the program reads whole (settings, connections,
// vault, known_hosts): far above any real use, small enough to never
// exhaust memory on a hostile or broken file.
inline constexpr std::size_t kMaxReadFileSize = 64u << 20;

// Reads the whole file; the error is the operating system's text.
Result<std::string> read_file(const std::filesystem::path& path);
// As read_file, but a path that does not exist is std::nullopt rather than
// an error; a file that exists and cannot be read stays an error.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// The sibling used while replacing `target`.
std::filesystem::path temp_sibling(const std::filesystem::path& target);

// Writes `content` through the temporary sibling and renames it over
// `target`. On failure the target is untouched; the sibling may remain and
// is overwritten by the next save.
Status replace_file(const std::filesystem::path& target, std::string_view content);

// The path as the platform displays it.
std::string display_path(const std::filesystem::path& path);

}  // namespace varnolt
