// Any bytes as a PuTTY key file, tried with a fixed passphrase: the reader
// converts or fails, never crashes.
//
// The target is the file's syntax, not the key derivation: Argon2 is
// replaced by the stand-in below (the reader links to this definition
// rather than the library's), which checks the parameters as the library
// does and returns at once, so an input asking for a gigabyte and ten
// thousand passes costs nothing and needs no filter. The reader's own caps on
// those figures are covered by its tests.
#include <argon2.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ssh/ppk.h"

extern "C" int argon2_hash(const uint32_t t_cost, const uint32_t m_cost, const uint32_t parallelism, const void* pwd,
                           const size_t pwdlen, const void* salt, const size_t saltlen, void* hash,
                           const size_t hashlen, char*, const size_t, argon2_type, const uint32_t) {
    if (hashlen < ARGON2_MIN_OUTLEN) return ARGON2_OUTPUT_TOO_SHORT;
    if (saltlen < ARGON2_MIN_SALT_LENGTH) return ARGON2_SALT_TOO_SHORT;
    if (t_cost < ARGON2_MIN_TIME) return ARGON2_TIME_TOO_SMALL;
    if (parallelism < ARGON2_MIN_LANES) return ARGON2_LANES_TOO_FEW;
    if (parallelism > ARGON2_MAX_LANES) return ARGON2_LANES_TOO_MANY;
    if (m_cost < ARGON2_MIN_MEMORY || m_cost < 8 * parallelism) return ARGON2_MEMORY_TOO_LITTLE;
    // Some bytes of the inputs, so that different files get different keys.
    auto* out = static_cast<unsigned char*>(hash);
    std::memset(out, 0, hashlen);
    for (size_t i = 0; i < pwdlen; ++i) out[i % hashlen] ^= static_cast<const unsigned char*>(pwd)[i];
    for (size_t i = 0; i < saltlen; ++i) out[(i + 7) % hashlen] += static_cast<const unsigned char*>(salt)[i];
    out[0] ^= static_cast<unsigned char>(t_cost ^ m_cost ^ parallelism);
    return ARGON2_OK;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt::ssh;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)is_ppk(text);
    auto key = ppk_to_openssh(text, "correct horse");
    if (key && key->size() == 0) std::abort();
    return 0;
}
