#include "base/file.h"

namespace varnolt {

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
    Result<std::string> text = read_file(path);
    if (text) return std::optional<std::string>(std::move(text).value());
    // Asked only after the read failed: a path that is not there is
    // "missing"; anything else (no access, a folder, a status that cannot
    // be taken) keeps the read's own error.
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found)
        return std::optional<std::string>();
    return text.take_error();
}

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

}  // namespace varnolt
