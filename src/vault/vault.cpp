/*
 * Turns saved passwords into stored text and back, choosing between the platform's data protection
 * and the master-password key, and keeps the key once unlock() has checked it against the verifier
 * in the vault parameters.
 */
#include "vault/vault.h"

#include "base/text.h"
#include "platform/protect.h"
#include "vault/vault_crypto.h"

namespace varnolt {

namespace vc = vault_crypto;

namespace {

constexpr std::string_view kLocked = "хранилище заблокировано";

// Reads a data-protection value: white space trimmed, Base64 decoded, the platform blob
// unprotected, then the result checked to be UTF-8.
Result<Secret> unprotect_password(std::string_view stored) {
    auto blob = vc::base64_decode(trim(stored));
    if (!blob) return blob.take_error();
    auto plain = platform::unprotect_data(*blob);
    if (!plain) return plain;
    VARNOLT_TRY(vc::check_utf8(plain->view()));
    return plain;
}

}  // namespace

Result<std::string> protect_password(std::string_view plain) {
    auto blob = platform::protect_data(plain);
    if (!blob) return blob.take_error();
    return vc::base64_encode(*blob);
}

Result<std::string> Vault::encrypt_password(std::string_view plain) const {
    // No parameters means data-protection mode; parameters without a key means locked, and nothing
    // is sealed.
    if (!params_) return protect_password(plain);
    if (!key_) return Error(std::string(kLocked));
    auto sealed = vc::seal(*key_, plain);
    if (!sealed) return sealed;
    return std::string(kMasterPrefix) + *sealed;
}

Result<Secret> Vault::decrypt_password(std::string_view stored) const {
    if (!stored.starts_with(kMasterPrefix)) return unprotect_password(stored);
    if (!key_) return Error(std::string(kLocked));
    return vc::open(*key_, stored.substr(kMasterPrefix.size()));
}

Status Vault::unlock(Secret& entered) {
    // The destructor runs on every return below, so `entered` is released whether the parameters
    // were bad, the password was wrong or unlocking succeeded.
    struct WipeOnExit {
        Secret& s;
        ~WipeOnExit() { s.release(); }
    } wipe{entered};
    if (!params_) return Error("мастер-пароль не включён");
    auto key = vc::derive_key(entered.view(), *params_);
    if (!key) return key.take_error();
    auto marker = vc::open(*key, params_->verifier);
    if (!marker) return marker.take_error();
    if (marker->view() != vc::kVerifierMarker) return Error("неверный мастер-пароль");
    // The key is stored only after the verifier opened to the marker, so a failed attempt leaves
    // the Vault as it was.
    key_ = std::move(key).value();
    return {};
}

void Vault::set_master(VaultParams params, Secret key) {
    params_ = std::move(params);
    key_ = std::move(key);
}

void Vault::set_data_protection() {
    params_.reset();
    key_.reset();
}

}  // namespace varnolt
