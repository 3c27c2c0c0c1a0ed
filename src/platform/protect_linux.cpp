/*
 * Encrypts and decrypts saved passwords on Linux with libsodium's XChaCha20-Poly1305, keyed by a
 * 32-byte key file. protect_data and unprotect_data both get the key through key_for, which reads
 * the file with read_key. Only when protecting, and only when the file does not exist, key_for
 * makes one with create_key. read_key accepts the file only if it is a regular file, not a
 * symbolic link, owned by the effective user, with no group or other permission bits and exactly
 * the key's size. Each blob carries its own random nonce, so one key serves every password.
 */
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/file.h"
#include "platform/protect.h"
#include "platform/random.h"

namespace varnolt::platform {

namespace fs = std::filesystem;

namespace {

// Blob layout: version, nonce, ciphertext, tag. The version byte is also
// the associated data, so it cannot be changed without failing the tag.
constexpr unsigned char kBlobVersion = 1;
constexpr std::size_t kKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;
// One version byte, a 24-byte nonce and a 16-byte tag make 41 bytes, so a 10-byte password becomes
// a 51-byte blob.
constexpr std::size_t kOverhead = 1 + kNonceSize + kTagSize;

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Error key_error(const fs::path& file, Error cause) {
    return std::move(cause).wrap("ключ защиты паролей " + display_path(file));
}

// Reads and checks an existing key file; ENOENT is reported through `missing`.
Result<Secret> read_key(const fs::path& file, bool& missing) {
    missing = false;
    Fd f;
    // O_NOFOLLOW makes a symbolic link at the key's path fail to open instead of being followed.
    f.fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (f.fd < 0) {
        missing = errno == ENOENT;
        return key_error(file, os_error(errno));
    }
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return key_error(file, os_error(errno));
    if (!S_ISREG(st.st_mode)) return key_error(file, Error("не обычный файл"));
    if (st.st_uid != ::geteuid()) return key_error(file, Error("принадлежит другому пользователю"));
    // Any group or other bit fails the check: a file with mode 0644 has 044 set and is reported as
    // 0644.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return key_error(file, Error(std::string("права доступа ") + mode + " шире 0600"));
    }
    if (st.st_size != static_cast<off_t>(kKeySize))
        return key_error(file, Error("неверный размер: " + std::to_string(st.st_size) + " байт вместо 32"));
    Secret key;
    key.resize(kKeySize);
    std::size_t got = 0;
    // Reads until all 32 bytes are in, retrying after EINTR; a file that shrank after fstat ends
    // in an error.
    while (got < kKeySize) {
        const ssize_t n = ::read(f.fd, key.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return key_error(file, os_error(errno));
        if (n == 0) return key_error(file, Error("файл короче 32 байт"));
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// Writes a fresh key under a private temporary name (created exclusively
// with mode 0600, so it is never readable by others) and links it into
// place; when another process won the race, its key is used instead.
Result<Secret> create_key(const fs::path& file) {
    const fs::path dir = file.parent_path();
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return key_error(file, os_error(errno));

    Secret key;
    key.resize(kKeySize);
    VARNOLT_TRY(fill_random(key.data(), key.size()));
    unsigned char tag[8];
    VARNOLT_TRY(fill_random(tag, sizeof tag));
    char hex[2 * sizeof tag + 1];
    sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
    // Eight random bytes give a 16-hex-digit name, so concurrent creators pick different temporary
    // names, and O_EXCL makes one of them fail rather than share a file if the names ever collide.
    const fs::path tmp = dir / (".protect.key." + std::string(hex) + ".tmp");
    {
        Fd f;
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f.fd < 0) return key_error(file, os_error(errno));
        auto fail = [&](int err) {
            ::unlink(tmp.c_str());
            return key_error(file, os_error(err));
        };
        // Sets exactly 0600, whatever bits the umask removed at creation.
        if (::fchmod(f.fd, 0600) != 0) return fail(errno);
        std::size_t put = 0;
        while (put < kKeySize) {
            const ssize_t n = ::write(f.fd, key.data() + put, kKeySize - put);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(errno);
            put += static_cast<std::size_t>(n);
        }
        // The key reaches the disk before it gets its final name, so the name does not appear
        // before its content is durable.
        if (::fsync(f.fd) != 0) return fail(errno);
        // Taken out of Fd so close runs once, here, and its error is reported instead of being
        // lost in the destructor.
        const int fd = std::exchange(f.fd, -1);
        if (::close(fd) != 0) return fail(errno);
    }
    // link, unlike rename, fails with EEXIST when the key already exists, so a key that another
    // process put there first is not replaced.
    const int linked = ::link(tmp.c_str(), file.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (link_errno != EEXIST) return key_error(file, os_error(link_errno));
        bool missing = false;
        return read_key(file, missing);
    }
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);
    return key;
}

Result<Secret> key_for(bool create) {
    if (sodium_init() < 0) return Error("libsodium не инициализирована");
    const auto file = protect_key_file();
    if (!file) return Error("не найден домашний каталог (HOME)");
    bool missing = false;
    auto key = read_key(*file, missing);
    // Returns the read result unless the only problem is a missing file and creating is allowed.
    if (key || !missing || !create) return key;
    return create_key(*file);
}

}  // namespace

std::optional<fs::path> protect_key_file() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "varnolt" / "protect.key";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share" / "varnolt" / "protect.key";
    return std::nullopt;
}

Result<std::string> protect_data(std::string_view plain) {
    const std::string failed(kProtectFailed);
    if (plain.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - kOverhead)
        return Error("слишком длинные данные").wrap(failed);
    auto key = key_for(true);
    if (!key) return key.take_error().wrap(failed);
    std::string blob(kOverhead + plain.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // The version byte at out[0] is also passed as one byte of associated data, and the nonce sits
    // at out+1.
    out[0] = kBlobVersion;
    auto random = fill_random(out + 1, kNonceSize);
    if (!random) return random.take_error().wrap(failed);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + 1 + kNonceSize, &len,
                                               reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), out,
                                               1, nullptr, out + 1, key->bytes());
    return blob;
}

Result<Secret> unprotect_data(std::string_view blob) {
    const std::string failed(kUnprotectFailed);
    const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    if (blob.size() < kOverhead || in[0] != kBlobVersion) return Error(failed);
    auto key = key_for(false);
    if (!key) return key.take_error().wrap(failed);
    Secret plain;
    plain.resize(blob.size() - kOverhead);
    unsigned char none = 0;
    unsigned long long len = 0;
    // For an empty password the output goes to a one-byte local instead of the empty buffer; the
    // length passed covers both the ciphertext and the tag.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.empty() ? &none : plain.bytes(), &len, nullptr,
                                                   in + 1 + kNonceSize, blob.size() - 1 - kNonceSize, in, 1, in + 1,
                                                   key->bytes()) != 0)
        return Error(failed);
    return plain;
}

}  // namespace varnolt::platform
