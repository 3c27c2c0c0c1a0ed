// Small codecs and digests shared by the host-key, key-file and agent code:
// Base64 (libsodium), SHA-256, HMAC-SHA1 and HMAC-SHA256 (OpenSSL libcrypto)
// and a UTF-8 check.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/secret.h"

namespace varnolt::ssh {

// Standard Base64 with padding; characters in `ignore` are skipped. The
// whole input must decode.
std::optional<std::string> base64_decode(std::string_view text, const char* ignore = nullptr);
bool base64_decode(std::string_view text, Secret& out, const char* ignore = nullptr);
bool base64_decode(std::string_view text, std::string& out, const char* ignore = nullptr);
std::string base64_encode(std::string_view bytes, bool padded = true);
void base64_encode(std::string_view bytes, Secret& out);

std::string sha256(std::string_view data);
std::string hmac_sha1(std::string_view key, std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace varnolt::ssh
