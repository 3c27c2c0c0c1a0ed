// Any bytes as connections.toml: parses or fails, never crashes; a parsed
// tree writes back to a document that reads back identical.
#include <cstdlib>
#include <string_view>

#include "config/connections.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt;
    auto t = parse_connections(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!t) return 0;
    auto back = parse_connections(serialize_connections(*t));
    if (!back || !(*back == *t)) std::abort();
    return 0;
}
