// PuTTY private-key files, versions 2 and 3: parsed, decrypted
// (AES-256-CBC; key from SHA-1 in version 2, Argon2 in version 3) and
// checked against their MAC, then handed to libssh as an unencrypted
// OpenSSH key text, which never leaves memory.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace varnolt::ssh {

bool is_ppk(std::string_view file_text);

// Converts a PuTTY key file (`passphrase` is ignored for an unencrypted one).
// Fails on a malformed file, an unsupported key type or version, and a MAC
// that does not match (a wrong passphrase for an encrypted file).
Result<Secret> ppk_to_openssh(std::string_view file_text, std::string_view passphrase);

}  // namespace varnolt::ssh
