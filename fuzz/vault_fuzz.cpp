// Any bytes as vault.toml: the master-password parameters parse or fail,
// never crash, and whatever parses writes back to a document that reads back
// the same. No document loads with more Argon2 passes than the cap.
#include <cstdlib>
#include <string_view>

#include "vault/vault_params.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt;
    auto p = parse_vault_params(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!p) return 0;
    if (p->t_cost > kMaxTimeCost) std::abort();
    auto back = parse_vault_params(serialize_vault_params(*p));
    if (!back || !(*back == *p)) std::abort();
    return 0;
}
