// Private-key files for public-key authentication: which files to try, and
// loading one (OpenSSH and PEM keys through libssh, PuTTY files through our
// own reader) with or without a passphrase.
#pragma once

#include <libssh/libssh.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"

namespace varnolt::ssh {

// The key path alone (trimmed; tried whether or not it exists); otherwise,
// when scanning, id_ed25519, id_ecdsa and id_rsa of `profile`/.ssh that
// exist now; otherwise none.
std::vector<std::filesystem::path> key_candidates(std::string_view key_path, bool scan_ssh_dir,
                                                  const std::optional<std::filesystem::path>& profile);

struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyDeleter>;

struct LoadedKey {
    enum class Status { loaded, encrypted, failed } status = Status::failed;
    KeyPtr key;
    std::string error;  // for `failed`: the loader's message
};

// Without a passphrase, an encrypted key reports `encrypted`, as does a
// file that fails to load but has an "Encryption:" header line naming a
// cipher. With one, a failure is `failed`.
LoadedKey load_private_key(const std::filesystem::path& path, const Secret* passphrase);

// OpenSSH keeps a user key's certificate beside it: "<key>-cert.pub".
std::filesystem::path certificate_path(const std::filesystem::path& key);

// A copy of the private `key` that carries the certificate in `cert_file`;
// an error when the file cannot be read or is not a certificate of this key.
Result<KeyPtr> with_certificate(ssh_key key, const std::filesystem::path& cert_file);

// A line starting with "Encryption:" that does not contain "none"; false
// for text that is not UTF-8.
bool has_encryption_header(std::string_view file_text);

}  // namespace varnolt::ssh
