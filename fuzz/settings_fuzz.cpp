// Any bytes as settings.toml: a document parses or fails, never crashes, and
// whatever parses writes back to a document that reads back the same.
#include <cstdlib>
#include <string_view>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt;
    auto s = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) return 0;
    auto back = parse_settings(serialize_settings(*s));
    if (!back || !(*back == *s)) std::abort();
    return 0;
}
