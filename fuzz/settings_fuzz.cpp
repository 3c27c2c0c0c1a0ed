// Any bytes as settings.toml: a document parses (key by key) or fails, never
// crashes, and whatever parses writes back to a document that reads back the
// same, without a fault.
#include <cstdlib>
#include <string_view>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt;
    auto s = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!s) return 0;
    auto back = parse_settings(serialize_settings(s->settings));
    if (!back || !(back->settings == s->settings) || !back->faults.empty()) std::abort();
    return 0;
}
