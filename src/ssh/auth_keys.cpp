/*
 * Chooses which private-key files to try and turns one of them into a libssh key. Loading reads
 * the file into a Secret and wipes the raw buffer. PuTTY files are converted to OpenSSH text
 * first, and then libssh imports the text. Without a passphrase, a callback that always refuses
 * only records that libssh wanted one; that flag and the file's Encryption: header decide between
 * the encrypted and failed outcomes. A loaded key can then be paired with its certificate by
 * importing the certificate onto a copy of the key.
 */
#include "ssh/auth_keys.h"

#include "base/error.h"
#include "base/file.h"
#include "base/path_text.h"
#include "base/text.h"
#include "ssh/auth_crypto.h"
#include "ssh/ppk.h"

namespace varnolt::ssh {

namespace {

// Asked by libssh only for an encrypted key; refusing makes the import fail.
int note_passphrase_wanted(const char*, char*, size_t, int, int, void* userdata) {
    *static_cast<bool*>(userdata) = true;
    // Returning -1 refuses, so the import fails and load_private_key reads the flag instead.
    return -1;
}

}  // namespace

std::vector<std::filesystem::path> key_candidates(std::string_view key_path, bool scan_ssh_dir,
                                                  const std::optional<std::filesystem::path>& profile) {
    const std::string_view path = trim(key_path);
    // A configured path wins outright and is not checked for existence, so a missing file shows up
    // later as a read error from load_private_key.
    if (!path.empty()) return {path_from_utf8(path)};
    std::vector<std::filesystem::path> out;
    if (!scan_ssh_dir || !profile) return out;
    // Fixed preference order. With an error_code, is_regular_file returns false instead of
    // throwing, so a filesystem error counts as a missing file.
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        std::filesystem::path p = *profile / ".ssh" / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) out.push_back(std::move(p));
    }
    return out;
}

std::filesystem::path certificate_path(const std::filesystem::path& key) {
    std::filesystem::path cert = key;
    cert += "-cert.pub";
    return cert;
}

Result<KeyPtr> with_certificate(ssh_key key, const std::filesystem::path& cert_file) {
    ssh_key cert_raw = nullptr;
    if (ssh_pki_import_cert_file(display_path(cert_file).c_str(), &cert_raw) != SSH_OK || !cert_raw)
        return Error("не читается как сертификат OpenSSH");
    KeyPtr cert(cert_raw);
    // The certificate is attached to a duplicate, so the caller's key is left unchanged.
    KeyPtr copy(ssh_key_dup(key));
    if (!copy) return Error("не удалось скопировать ключ");
    // libssh checks that the certificate's key is this one.
    if (ssh_pki_copy_cert_to_privkey(cert.get(), copy.get()) != SSH_OK) return Error("сертификат другого ключа");
    return copy;
}

bool has_encryption_header(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Advance past the newline; a last line without one consumes the rest and ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // "Encryption: aes256-cbc" counts as encrypted; "Encryption: none" does not.
        if (line.starts_with("Encryption:") && line.find("none") == std::string_view::npos) return true;
    }
    return false;
}

LoadedKey load_private_key(const std::filesystem::path& path, const Secret* passphrase) {
    LoadedKey out;
    Secret text;
    {
        auto raw = read_file(path);
        if (!raw) {
            out.error = raw.error().chain();
            return out;
        }
        text.assign(*raw);
        // The raw bytes are wiped once copied, so the key text is kept only in the Secret.
        secure_wipe(raw->data(), raw->size());
    }
    // An encrypted PuTTY file without a passphrase is reported before any conversion is attempted.
    if (is_ppk(text.view()) && passphrase == nullptr && has_encryption_header(text.view())) {
        out.status = LoadedKey::Status::encrypted;
        return out;
    }
    Secret converted;
    const Secret* source = &text;
    if (is_ppk(text.view())) {
        auto r = ppk_to_openssh(text.view(), passphrase ? passphrase->view() : std::string_view());
        if (!r) {
            out.error = r.error().chain();
            return out;
        }
        converted = std::move(*r);
        source = &converted;
    }
    ssh_key key = nullptr;
    bool wanted = false;
    int rc = passphrase
                 ? ssh_pki_import_privkey_base64(source->c_str(), passphrase->c_str(), nullptr, nullptr, &key)
                 : ssh_pki_import_privkey_base64(source->c_str(), nullptr, note_passphrase_wanted, &wanted, &key);
    if (rc == SSH_OK && key) {
        out.status = LoadedKey::Status::loaded;
        out.key.reset(key);
        return out;
    }
    if (key) ssh_key_free(key);
    // Even when libssh never asked, a header naming a cipher still reports encrypted, so the
    // caller can ask for a passphrase.
    if (!passphrase && (wanted || has_encryption_header(text.view()))) {
        out.status = LoadedKey::Status::encrypted;
        return out;
    }
    // With a passphrase, every failure is reported as a decryption failure.
    out.error = passphrase ? "не удалось расшифровать ключ (неверная парольная фраза?)"
                           : "формат ключа не распознан или файл повреждён";
    return out;
}

}  // namespace varnolt::ssh
