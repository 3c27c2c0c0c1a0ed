// Paths meet text (the files' TOML strings, the UI, messages) only as UTF-8.
// On Windows path::string() and path(std::string) go through the ANSI code
// page, which cannot hold most names (a folder "Иван" under a Western code
// page) and writes the others as bytes no UTF-8 reader accepts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnolt {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace varnolt
