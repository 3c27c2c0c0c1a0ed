// The program's own known_hosts file: OpenSSH's line format, read for one
// host key at a time and only ever appended to.
//
// A lookup name is "{host}" on port 22 and "[{host}]:{port}" otherwise,
// compared byte for byte. Host patterns are matched exactly or, for the
// hashed "|1|salt|hmac" form, by HMAC-SHA1 of the lookup name. Line numbers
// count every line that is not a comment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnolt::ssh {

// A public key as it travels in SSH: its algorithm name and its wire blob.
struct PublicKey {
    std::string type;
    std::string blob;
    friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

// Decodes Base64 (CR and LF ignored) and checks the blob's structure.
Result<PublicKey> parse_public_key(std::string_view base64);
// Checks the structure of a wire blob and takes its algorithm name.
Result<PublicKey> public_key_from_blob(std::string blob);

// "SHA256:" and the unpadded Base64 of the blob's SHA-256.
std::string sha256_fingerprint(std::string_view blob);

std::string known_hosts_name(std::string_view host, std::uint16_t port);

// Whether one host pattern (plain or "|1|" hashed) names `lookup_name`.
bool host_pattern_matches(std::string_view pattern, std::string_view lookup_name);

struct KnownHostEntry {
    std::size_t line = 0;
    PublicKey key;
};

// Every entry for `lookup_name`, in file order. Fails on text that is not
// UTF-8 and on a matching line whose key cannot be parsed.
Result<std::vector<KnownHostEntry>> collect_known_hosts(std::string_view text, std::string_view lookup_name);

enum class HostKeyVerdict { known, changed, other_type, unknown };

struct HostKeyLookup {
    HostKeyVerdict verdict = HostKeyVerdict::unknown;
    std::string error;  // for `changed`
};

HostKeyLookup lookup_known_host(std::string_view text, std::string_view lookup_name, const PublicKey& key);

// Reads the file and looks the key up. A file that cannot be opened counts
// as empty; a failure while reading it is a `changed` verdict.
HostKeyLookup lookup_known_host_file(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                                     const PublicKey& key);

// "{name} {type} {base64}\n", preceded by "\n" when the file is empty or
// does not end with one. Creates the file when missing.
Status append_known_host(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                         const PublicKey& key);

}  // namespace varnolt::ssh
