/*
 * Wraps libsodium, libargon2 and utf8proc into the primitives the vault uses. derive_key decodes
 * the salt, checks the costs and runs argon2id to get a 32-byte key. seal draws a random nonce,
 * runs aead_seal and Base64-encodes nonce, ciphertext and tag, and open reverses that through
 * aead_open and a UTF-8 check. make_verifier is seal applied to the fixed marker.
 */
#include "vault/vault_crypto.h"

#include <argon2.h>
#include <sodium.h>
#include <utf8proc.h>

#include <cassert>

#include "base/text.h"
#include "platform/random.h"

namespace varnolt::vault_crypto {

namespace {

const unsigned char* u8(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Picks libsodium's fastest implementations; safe to call from any thread.
void init_sodium() { [[maybe_unused]] static const int ready = sodium_init(); }

Error argon2_param_error(int code) { return Error(argon2_error_message(code)).wrap("параметры Argon2"); }

// The checks libargon2 would make, in a fixed order, plus the memory cap.
Status check_params(const VaultParams& p) {
    // Example: p_cost 4 with m_cost_kib 16 passes this first check but fails the fourth, since 16
    // is below 8 × 4 = 32 KiB.
    if (p.m_cost_kib < 8) return argon2_param_error(ARGON2_MEMORY_TOO_LITTLE);
    if (p.p_cost == 0) return argon2_param_error(ARGON2_LANES_TOO_FEW);
    if (p.p_cost > ARGON2_MAX_LANES) return argon2_param_error(ARGON2_LANES_TOO_MANY);
    if (p.m_cost_kib < 8ull * p.p_cost) return argon2_param_error(ARGON2_MEMORY_TOO_LITTLE);
    if (p.t_cost == 0) return argon2_param_error(ARGON2_TIME_TOO_SMALL);
    if (p.m_cost_kib > kMaxMemoryKib) return argon2_param_error(ARGON2_MEMORY_TOO_MUCH);
    return {};
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts a terminating NUL: 16 bytes give 24 characters plus one, and the
    // resize below leaves 24.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), u8(bytes), bytes.size(), variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Result<std::string> base64_decode(std::string_view text) {
    // Room for each group of four characters as three bytes, plus slack: 24 characters give a
    // 21-byte buffer.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // A zero return is not enough: `end` must reach the end of the text, so anything left after
    // the valid Base64 is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return Error("неверный Base64");
    out.resize(len);
    return out;
}

Status check_utf8(std::string_view bytes) {
    const std::size_t valid = valid_utf8_prefix(bytes);
    if (valid != bytes.size()) return Error("недопустимая последовательность UTF-8 в позиции " + std::to_string(valid));
    return {};
}

std::size_t count_chars(std::string_view utf8) {
    const auto* p = u8(utf8);
    std::size_t left = utf8.size(), count = 0;
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(p, static_cast<utf8proc_ssize_t>(left), &cp);
        // utf8proc_iterate returns a negative code for a bad sequence; stepping one byte counts
        // that byte as one character and keeps the loop moving.
        if (n <= 0) n = 1;
        p += n;
        left -= static_cast<std::size_t>(n);
        ++count;
    }
    return count;
}

Result<Secret> argon2id(std::string_view password, std::string_view salt, std::string_view secret, std::string_view ad,
                        const VaultParams& costs) {
    // Lengths are checked here, before they are cast to uint32_t below.
    if (password.size() > ARGON2_MAX_PWD_LENGTH) return Error(argon2_error_message(ARGON2_PWD_TOO_LONG)).wrap("Argon2");
    if (salt.size() > ARGON2_MAX_SALT_LENGTH) return Error(argon2_error_message(ARGON2_SALT_TOO_LONG)).wrap("Argon2");
    Secret out;
    out.resize(kKeySize);
    argon2_context ctx{};
    ctx.out = out.bytes();
    ctx.outlen = kKeySize;
    // With ARGON2_DEFAULT_FLAGS libargon2 does not clear the password or secret, so casting away
    // const does not let it write through the caller's views.
    ctx.pwd = const_cast<uint8_t*>(u8(password));
    ctx.pwdlen = static_cast<uint32_t>(password.size());
    ctx.salt = const_cast<uint8_t*>(u8(salt));
    ctx.saltlen = static_cast<uint32_t>(salt.size());
    ctx.secret = const_cast<uint8_t*>(u8(secret));
    ctx.secretlen = static_cast<uint32_t>(secret.size());
    ctx.ad = const_cast<uint8_t*>(u8(ad));
    ctx.adlen = static_cast<uint32_t>(ad.size());
    ctx.t_cost = costs.t_cost;
    ctx.m_cost = costs.m_cost_kib;
    ctx.lanes = costs.p_cost;
    // The lanes still come from p_cost, and Argon2's output depends on lanes, not threads.
    ctx.threads = 1;  // everything runs on the GUI thread
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return Error(argon2_error_message(rc)).wrap("Argon2");  // `out` is wiped on release
    return out;
}

Result<Secret> derive_key(std::string_view password, const VaultParams& params) {
    auto salt = base64_decode(params.salt);
    if (!salt) return salt.take_error();
    VARNOLT_TRY(check_params(params));
    return argon2id(password, *salt, {}, {}, params);
}

std::string aead_seal(const Secret& key, std::string_view nonce, std::string_view ad, std::string_view plain) {
    assert(key.size() == kKeySize && nonce.size() == kNonceSize);
    init_sodium();
    std::string out(plain.size() + kTagSize, '\0');
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &len, u8(plain),
                                               plain.size(), u8(ad), ad.size(), nullptr, u8(nonce), key.bytes());
    return out;
}

Result<Secret> aead_open(const Secret& key, std::string_view nonce, std::string_view ad, std::string_view sealed) {
    assert(key.size() == kKeySize && nonce.size() == kNonceSize);
    // Anything shorter than a tag cannot be a sealed value; exactly a tag opens to an empty
    // plaintext.
    if (sealed.size() < kTagSize) return Error("повреждённые данные");
    init_sodium();
    Secret plain;
    plain.resize(sealed.size() - kTagSize);
    // For an empty plaintext, libsodium writes through this local byte instead of the empty
    // Secret's storage.
    unsigned char none = 0;
    unsigned long long len = 0;
    // libsodium checks the tag in constant time before decrypting anything.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.empty() ? &none : plain.bytes(), &len, nullptr, u8(sealed),
                                                   sealed.size(), u8(ad), ad.size(), u8(nonce), key.bytes()) != 0)
        return Error("неверный мастер-пароль или повреждённые данные");
    return plain;
}

Result<std::string> seal(const Secret& key, std::string_view plain) {
    if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX) return Error("ошибка шифрования");
    std::string nonce(kNonceSize, '\0');
    VARNOLT_TRY(platform::fill_random(nonce.data(), nonce.size()));
    // Layout: 24-byte nonce, then ciphertext and 16-byte tag; the 16-byte verifier marker becomes
    // 56 bytes, which is 76 Base64 characters.
    return base64_encode(nonce + aead_seal(key, nonce, {}, plain));
}

Result<Secret> open(const Secret& key, std::string_view text) {
    auto bytes = base64_decode(trim(text));
    if (!bytes) return bytes.take_error();
    const std::string_view b = *bytes;
    // 40 bytes is the least seal() produces: a nonce and a tag around an empty plaintext.
    if (b.size() < kNonceSize + kTagSize) return Error("повреждённые данные");
    auto plain = aead_open(key, b.substr(0, kNonceSize), {}, b.substr(kNonceSize));
    if (!plain) return plain;
    VARNOLT_TRY(check_utf8(plain->view()));
    return plain;
}

Result<std::string> make_verifier(const Secret& key) { return seal(key, kVerifierMarker); }

}  // namespace varnolt::vault_crypto
