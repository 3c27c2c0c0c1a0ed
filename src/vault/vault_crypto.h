// The vault's primitives: Base64, the UTF-8 check, Argon2id key derivation
// and XChaCha20-Poly1305 sealing of master-password values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "vault/vault_params.h"

namespace varnolt::vault_crypto {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kSaltSize = 16;

// The text every verifier seals. Existing vault files depend on it: never
// change it.
inline constexpr std::string_view kVerifierMarker = "varnolt-vault-v1";
static_assert(kVerifierMarker.size() == 16);

// Argon2 memory above this is refused as a parameter error before anything
// is allocated, so a damaged vault.toml cannot exhaust the machine.
inline constexpr std::uint32_t kMaxMemoryKib = 4u << 20;  // 4 GiB

// Standard alphabet with "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: padding required, no white space or other characters.
Result<std::string> base64_decode(std::string_view text);

Status check_utf8(std::string_view bytes);
// Unicode scalar values; an invalid byte counts as one.
std::size_t count_chars(std::string_view utf8);

// Argon2id (version 0x13, one thread, 32-byte output) with the costs of
// `costs`; the checks are libargon2's own.
Result<Secret> argon2id(std::string_view password, std::string_view salt, std::string_view secret, std::string_view ad,
                        const VaultParams& costs);

// The vault key: the parameters checked (in a fixed order, memory capped),
// then Argon2id with the parameters' costs and decoded salt, no secret and
// no associated data.
Result<Secret> derive_key(std::string_view password, const VaultParams& params);

// The AEAD itself: ciphertext followed by the tag.
std::string aead_seal(const Secret& key, std::string_view nonce, std::string_view ad, std::string_view plain);
// "неверный мастер-пароль или повреждённые данные" when the tag does not match.
Result<Secret> aead_open(const Secret& key, std::string_view nonce, std::string_view ad, std::string_view sealed);

// Base64 of nonce, ciphertext and tag under a fresh random nonce.
Result<std::string> seal(const Secret& key, std::string_view plain);
// The inverse of seal(); white space around `text` is ignored.
Result<Secret> open(const Secret& key, std::string_view text);

// The verifier of vault.toml for `key`.
Result<std::string> make_verifier(const Secret& key);

}  // namespace varnolt::vault_crypto
