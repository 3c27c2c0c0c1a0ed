/*
 * Converts between paths and UTF-8 text by copying the bytes through std::u8string, which
 * std::filesystem reads as UTF-8.
 */
#include "base/path_text.h"

namespace varnolt {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace varnolt
