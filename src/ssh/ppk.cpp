#include "ssh/ppk.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <optional>
#include <vector>

#include "ssh/auth_crypto.h"
#include "ssh/auth_wire.h"

namespace varnolt::ssh {

namespace {

// A file needs a few dozen lines; these bound what a hostile one can make us
// allocate or compute (an Argon2 run past them would stall the session).
constexpr unsigned kMaxBlobLines = 1024;
constexpr std::uint32_t kMaxArgon2MemoryKiB = 1u << 20;
constexpr std::uint32_t kMaxArgon2Passes = 10'000;
constexpr std::uint32_t kMaxArgon2Lanes = 255;

Error bad_file(std::string_view what) { return Error("неверный файл ключа PuTTY: " + std::string(what)); }

class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    std::optional<std::string_view> next() {
        if (text_.empty()) return std::nullopt;
        auto nl = text_.find('\n');
        std::string_view line = text_.substr(0, nl);
        text_.remove_prefix(nl == std::string_view::npos ? text_.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    }
    // "Key: value" with the expected key.
    std::optional<std::string_view> field(std::string_view key) {
        auto line = next();
        if (!line || !line->starts_with(key) || line->substr(key.size()).substr(0, 2) != ": ") return std::nullopt;
        return line->substr(key.size() + 2);
    }

private:
    std::string_view text_;
};

std::optional<std::uint32_t> number(std::string_view s) {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::optional<std::string> hex(std::string_view s) {
    if (s.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
        if (ec != std::errc() || p != s.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

// Reads "{key}-Lines: n" and n lines of Base64.
template <class Out>
Status read_blob(Lines& lines, std::string_view key, Out& out) {
    auto count = lines.field(std::string(key) + "-Lines");
    auto n = count ? number(*count) : std::nullopt;
    if (!n || *n > kMaxBlobLines) return bad_file(std::string(key));
    std::string b64;
    for (std::uint32_t i = 0; i < *n; ++i) {
        auto line = lines.next();
        if (!line) return bad_file(std::string(key));
        b64 += *line;
    }
    if (!base64_decode(b64, out)) return bad_file(std::string(key));
    return {};
}

void put_u32(Secret& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(std::string_view(b, 4));
}
void put_string(Secret& out, std::string_view s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

Status aes256_cbc_decrypt(const unsigned char* key, const unsigned char* iv, Secret& data) {
    if (data.size() % 16 != 0) return bad_file("длина закрытой части");
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return Error("нет памяти");
    int len1 = 0, len2 = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, data.bytes(), &len1, data.bytes(), static_cast<int>(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, data.bytes() + len1, &len2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return Error("ошибка расшифровки");
    return {};
}

// The OpenSSH private-key entry for the PuTTY public and private blobs.
Result<Secret> openssh_entry(std::string_view algorithm, std::string_view pub, std::string_view priv) {
    WireReader p(pub), s(priv);
    auto type = p.string();
    if (!type || *type != algorithm) return bad_file("открытая часть");
    Secret out;
    put_string(out, algorithm);
    if (algorithm == "ssh-ed25519") {
        auto pk = p.string();
        auto seed = s.string();
        if (!pk || pk->size() != 32 || !seed || seed->size() != 32) return bad_file("ключ ed25519");
        put_string(out, *pk);
        Secret sk;
        sk.append(*seed);
        sk.append(*pk);
        put_string(out, sk.view());
    } else if (algorithm.starts_with("ecdsa-sha2-")) {
        auto curve = p.string();
        auto q = p.string();
        auto d = s.string();
        if (!curve || !q || !d) return bad_file("ключ ECDSA");
        put_string(out, *curve);
        put_string(out, *q);
        put_string(out, *d);
    } else if (algorithm == "ssh-rsa") {
        auto e = p.string();
        auto n = p.string();
        auto d = s.string();
        auto prime_p = s.string();
        auto prime_q = s.string();
        auto iqmp = s.string();
        if (!e || !n || !d || !prime_p || !prime_q || !iqmp) return bad_file("ключ RSA");
        for (auto part : {*n, *e, *d, *iqmp, *prime_p, *prime_q}) put_string(out, part);
    } else {
        return Error("тип ключа " + std::string(algorithm) + " не поддерживается");
    }
    return out;
}

}  // namespace

bool is_ppk(std::string_view file_text) { return file_text.starts_with("PuTTY-User-Key-File-"); }

Result<Secret> ppk_to_openssh(std::string_view file_text, std::string_view passphrase) {
    Lines lines(file_text);
    auto first = lines.next();
    int version = 0;
    if (first && first->starts_with("PuTTY-User-Key-File-2: "))
        version = 2;
    else if (first && first->starts_with("PuTTY-User-Key-File-3: "))
        version = 3;
    else
        return Error("версия файла ключа PuTTY не поддерживается");
    const std::string_view algorithm = first->substr(first->find(": ") + 2);

    auto encryption = lines.field("Encryption");
    if (!encryption || (*encryption != "none" && *encryption != "aes256-cbc"))
        return bad_file("шифрование " + std::string(encryption.value_or("")));
    const bool encrypted = *encryption == "aes256-cbc";
    auto comment = lines.field("Comment");
    if (!comment) return bad_file("Comment");
    std::string pub;
    VARNOLT_TRY(read_blob(lines, "Public", pub));

    Secret cipher_key, iv, mac_key;
    if (version == 3 && encrypted) {
        auto kdf = lines.field("Key-Derivation");
        argon2_type type;
        if (kdf == "Argon2id")
            type = Argon2_id;
        else if (kdf == "Argon2i")
            type = Argon2_i;
        else if (kdf == "Argon2d")
            type = Argon2_d;
        else
            return bad_file("Key-Derivation");
        auto mem = lines.field("Argon2-Memory");
        auto passes = lines.field("Argon2-Passes");
        auto lanes = lines.field("Argon2-Parallelism");
        auto salt_hex = lines.field("Argon2-Salt");
        auto m = mem ? number(*mem) : std::nullopt;
        auto t = passes ? number(*passes) : std::nullopt;
        auto l = lanes ? number(*lanes) : std::nullopt;
        auto salt = salt_hex ? hex(*salt_hex) : std::nullopt;
        if (!m || !t || !l || !salt || *m > kMaxArgon2MemoryKiB || *t == 0 || *t > kMaxArgon2Passes || *l == 0 ||
            *l > kMaxArgon2Lanes)
            return bad_file("параметры Argon2");
        Secret out;
        out.resize(80);
        int rc = argon2_hash(*t, *m, *l, passphrase.data(), passphrase.size(), salt->data(), salt->size(), out.data(),
                             out.size(), nullptr, 0, type, ARGON2_VERSION_13);
        if (rc != ARGON2_OK) return Error(std::string("Argon2: ") + argon2_error_message(rc));
        cipher_key.assign(out.view().substr(0, 32));
        iv.assign(out.view().substr(32, 16));
        mac_key.assign(out.view().substr(48, 32));
    } else if (version == 2) {
        if (encrypted) {
            Secret seed;
            for (char counter : {'\0', '\1'}) {
                seed.assign(std::string_view("\0\0\0", 3));
                seed.push_back(counter);
                seed.append(passphrase);
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int len = 0;
                EVP_Digest(seed.data(), seed.size(), digest, &len, EVP_sha1(), nullptr);
                cipher_key.append(std::string_view(reinterpret_cast<char*>(digest), len));
                secure_wipe(digest, sizeof digest);
            }
            cipher_key.resize(32);
            iv.resize(16);
        }
        Secret mac_seed("putty-private-key-file-mac-key");
        if (encrypted) mac_seed.append(passphrase);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_Digest(mac_seed.data(), mac_seed.size(), digest, &len, EVP_sha1(), nullptr);
        mac_key.assign(std::string_view(reinterpret_cast<char*>(digest), len));
        secure_wipe(digest, sizeof digest);
    }

    Secret priv;
    VARNOLT_TRY(read_blob(lines, "Private", priv));
    auto mac_hex = lines.field("Private-MAC");
    auto mac = mac_hex ? hex(*mac_hex) : std::nullopt;
    if (!mac) return bad_file("Private-MAC");
    if (encrypted) VARNOLT_TRY(aes256_cbc_decrypt(cipher_key.bytes(), iv.bytes(), priv));

    Secret mac_data;
    put_string(mac_data, algorithm);
    put_string(mac_data, *encryption);
    put_string(mac_data, *comment);
    put_string(mac_data, pub);
    put_string(mac_data, priv.view());
    const std::string expected =
        version == 3 ? hmac_sha256(mac_key.view(), mac_data.view()) : hmac_sha1(mac_key.view(), mac_data.view());
    if (expected.size() != mac->size() || CRYPTO_memcmp(expected.data(), mac->data(), mac->size()) != 0)
        return Error(encrypted ? "неверная парольная фраза" : "файл ключа PuTTY повреждён (MAC не совпадает)");

    auto entry = openssh_entry(algorithm, pub, priv.view());
    if (!entry) return entry.take_error();

    // openssh-key-v1, unencrypted, one key; the check integers only need to match.
    Secret blob;
    blob.append(std::string_view("openssh-key-v1\0", 15));
    put_string(blob, "none");
    put_string(blob, "none");
    put_string(blob, "");
    put_u32(blob, 1);
    put_string(blob, pub);
    Secret section;
    put_u32(section, 0x76617276);
    put_u32(section, 0x76617276);
    section.append(entry->view());
    put_string(section, *comment);
    for (char pad = 1; section.size() % 8 != 0; ++pad) section.push_back(pad);
    put_string(blob, section.view());

    Secret b64;
    base64_encode(blob.view(), b64);
    Secret text("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (std::size_t i = 0; i < b64.size(); i += 70) {
        text.append(b64.view().substr(i, 70));
        text.push_back('\n');
    }
    text.append("-----END OPENSSH PRIVATE KEY-----\n");
    return text;
}

}  // namespace varnolt::ssh
