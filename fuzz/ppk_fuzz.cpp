// Any bytes as a PuTTY key file, tried with a fixed passphrase: the reader
// converts or fails, never crashes. Inputs that ask for Argon2 costs above a
// few KiB and one pass are skipped, so a run stays fast; the reader's own
// caps are covered by its tests.
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "ssh/ppk.h"

namespace {

// Whether every "{key}: n" in the text names at most `cap`.
bool within(std::string_view text, std::string_view key, std::uint64_t cap) {
    for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::string_view rest = text.substr(at + key.size());
        if (!rest.starts_with(": ")) continue;
        rest.remove_prefix(2);
        std::uint64_t v = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
        if (ec == std::errc::result_out_of_range || (ec == std::errc() && v > cap)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt::ssh;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!within(text, "Argon2-Memory", 64) || !within(text, "Argon2-Passes", 1) ||
        !within(text, "Argon2-Parallelism", 2))
        return 0;
    (void)is_ppk(text);
    auto key = ppk_to_openssh(text, "correct horse");
    if (key && key->size() == 0) std::abort();
    return 0;
}
