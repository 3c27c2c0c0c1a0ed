/*
 * Wraps libsodium's Base64 and OpenSSL's digest and HMAC calls behind string-based functions.
 * Every decoder overload goes through one template that sizes the output buffer, decodes, and then
 * shrinks to the decoded length, so std::string and Secret outputs behave alike. Encoders size
 * their buffer with libsodium's length helper, which counts a terminating NUL, and then drop it.
 * Digest and HMAC failures return an empty string rather than an error.
 */
#include "ssh/auth_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

namespace varnolt::ssh {

namespace {

template <class Out>
bool decode_into(std::string_view text, Out& out, const char* ignore) {
    // Upper bound on the decoded size: each 4 characters give at most 3 bytes, plus 3 spare for a
    // short tail; e.g. 10 characters reserve 10/4*3+3 = 9 bytes.
    out.resize(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    // Also fails when libsodium stops before the end of the text, so trailing junk is rejected
    // rather than silently dropped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        // On failure the output is emptied, so no partial decode is left behind.
        out.resize(0);
        return false;
    }
    out.resize(len);
    return true;
}

std::string hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // An empty key is passed as a pointer to this byte with length zero, so HMAC never gets the
    // view's data pointer, which may be null for an empty view.
    static const unsigned char empty = 0;
    if (!HMAC(md, key.empty() ? static_cast<const void*>(&empty) : key.data(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
        return {};
    return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text, const char* ignore) {
    std::string out;
    if (!decode_into(text, out, ignore)) return std::nullopt;
    return out;
}

bool base64_decode(std::string_view text, Secret& out, const char* ignore) { return decode_into(text, out, ignore); }
bool base64_decode(std::string_view text, std::string& out, const char* ignore) {
    return decode_into(text, out, ignore);
}

std::string base64_encode(std::string_view bytes, bool padded) {
    const int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    // Cut at the NUL that libsodium writes, so the string holds only the Base64 characters.
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

void base64_encode(std::string_view bytes, Secret& out) {
    out.resize(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
}

std::string sha256(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // A failed digest yields an empty string, which a successful SHA-256 output of 32 bytes can
    // never be.
    if (!EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr)) return {};
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string hmac_sha1(std::string_view key, std::string_view data) { return hmac(EVP_sha1(), key, data); }
std::string hmac_sha256(std::string_view key, std::string_view data) { return hmac(EVP_sha256(), key, data); }

}  // namespace varnolt::ssh
