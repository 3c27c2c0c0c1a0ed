#include "base/file.h"

namespace varnolt {

std::filesystem::path temp_sibling(const std::filesystem::path& target) {
    std::filesystem::path tmp = target;
    tmp += ".tmp";
    return tmp;
}

}  // namespace varnolt
