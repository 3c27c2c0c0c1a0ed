// Any bytes as the known_hosts file, looked up under a name and a key taken
// from the input: the reader finds, refuses or fails, never crashes, and its
// verdicts agree with what it collects.
//
// Input: one byte that picks the port, then "name\nkey-base64\n" and the
// rest is the file's text.
#include <cstdlib>
#include <string_view>

#include "ssh/known_hosts.h"

namespace {

std::string_view take_line(std::string_view& s) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt::ssh;
    if (size < 1) return 0;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::uint16_t port = data[0] < 128 ? 22 : static_cast<std::uint16_t>(data[0]) * 17;
    std::string_view host = take_line(in);
    std::string_view key_b64 = take_line(in);
    const std::string name = known_hosts_name(host, port);

    auto key = parse_public_key(key_b64);
    if (key) {
        // A parsed key keeps its blob's own algorithm name.
        auto again = public_key_from_blob(key->blob);
        if (!again || !(*again == *key)) std::abort();
        (void)sha256_fingerprint(key->blob);
    }

    auto entries = collect_known_hosts(in, name);
    const PublicKey probe = key ? *key : PublicKey{"ssh-ed25519", std::string(key_b64)};
    const HostKeyLookup found = lookup_known_host(in, name, probe);
    if (entries) {
        bool same = false, conflicting = false;
        for (const auto& e : *entries) {
            same = same || e.key == probe;
            conflicting = conflicting || (e.key.type == probe.type && e.key.blob != probe.blob);
        }
        // A key listed for the name is known unless another key of its type
        // is listed too; a changed verdict needs such a conflicting line; a
        // file with nothing for the name does not know the name.
        if (same && found.verdict != HostKeyVerdict::known && found.verdict != HostKeyVerdict::changed) std::abort();
        if ((found.verdict == HostKeyVerdict::changed) != conflicting) std::abort();
        if (entries->empty() && found.verdict != HostKeyVerdict::unknown) std::abort();
    } else if (found.verdict != HostKeyVerdict::changed) {
        std::abort();  // a file that cannot be read must not pass as unknown
    }
    for (std::string_view text = in; !text.empty();) {
        std::string_view line = take_line(text);
        auto sp = line.find(' ');
        (void)host_pattern_matches(line.substr(0, sp), name);
    }
    return 0;
}
