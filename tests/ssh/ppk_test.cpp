// PuTTY key files made by puttygen at run time, converted by our reader and
// checked by loading them into libssh: the key must come out with the public
// half the file declares.
#include "ssh/ppk.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ssh/auth_crypto.h"
#include "ssh/auth_keys.h"

namespace varnolt::ssh {
namespace {

namespace fs = std::filesystem;

// Reads a whole file as bytes. A file that cannot be opened yields an empty string, which callers
// assert against.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PpkFiles : public ::testing::Test {
protected:
    // One directory per process, shared by every test in the suite, with passphrase files for
    // puttygen to read. Loading later with Secret("correct horse") works only if the file's
    // trailing newline is not taken as part of the passphrase.
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("varnolt-ppk-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "pass") << "correct horse\n";
        std::ofstream(dir_ / "empty") << "";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // puttygen writes the key; an empty passphrase file gives "Encryption: none".
    static fs::path make(const std::string& name, const std::string& type, int version, bool encrypted) {
        const fs::path out = dir_ / name;
        // A file already made under this name is reused, so each name is generated once per suite
        // run.
        if (fs::exists(out)) return out;
        // Version 3 files also get an Argon2 passes setting of 2; version 2 is given no such
        // parameter. All output is discarded, so a failure shows only as the exit status.
        const std::string cmd = "puttygen -q -t " + type + " -o '" + out.string() + "' --new-passphrase '" +
                                (dir_ / (encrypted ? "pass" : "empty")).string() +
                                "' --ppk-param version=" + std::to_string(version) +
                                (version == 3 ? " --ppk-param passes=2" : "") + " >/dev/null 2>&1";
        // An empty path signals failure; each caller asserts on it.
        if (std::system(cmd.c_str()) != 0) return {};
        return out;
    }

    // The public blob the file declares, from its Public-Lines.
    static std::string declared_public(const std::string& text) {
        // Finds the "Public-Lines: " header (14 characters), joins that many following lines and
        // decodes them. A missing header leaves the count at 0, and bad Base64 gives an empty
        // string.
        std::istringstream in(text);
        std::string line, b64;
        int n = 0;
        while (std::getline(in, line))
            if (line.starts_with("Public-Lines: ")) {
                n = std::stoi(line.substr(14));
                break;
            }
        for (int i = 0; i < n && std::getline(in, line); ++i) b64 += line;
        return base64_decode(b64).value_or("");
    }

    // Derives the public key from the loaded private key and exports it, then decodes the result
    // to raw bytes so it compares directly with declared_public. The "?" fallback differs from
    // declared_public's "", so two failures cannot compare equal.
    static std::string public_of(ssh_key key) {
        ssh_key pub = nullptr;
        char* b64 = nullptr;
        EXPECT_EQ(ssh_pki_export_privkey_to_pubkey(key, &pub), SSH_OK);
        EXPECT_EQ(ssh_pki_export_pubkey_base64(pub, &b64), SSH_OK);
        std::string out = base64_decode(b64).value_or("?");
        ssh_string_free_char(b64);
        ssh_key_free(pub);
        return out;
    }

    static inline fs::path dir_;
};

TEST_F(PpkFiles, EveryVersionTypeAndEncryptionLoads) {
    struct Case {
        const char* type;
        int version;
        bool encrypted;
    };
    // Eight mixes of type, format version and encryption, not the full cross product.
    const Case cases[] = {{"ed25519", 3, false}, {"ed25519", 3, true}, {"ed25519", 2, false}, {"ed25519", 2, true},
                          {"ecdsa", 3, false},   {"ecdsa", 2, true},   {"rsa", 3, true},      {"rsa", 2, false}};
    const Secret pass("correct horse");
    for (const auto& c : cases) {
        const std::string name = std::string(c.type) + "-v" + std::to_string(c.version) + (c.encrypted ? "-enc" : "");
        SCOPED_TRACE(name);
        const fs::path path = make(name + ".ppk", c.type, c.version, c.encrypted);
        ASSERT_FALSE(path.empty()) << "puttygen failed";
        const std::string text = slurp(path);
        EXPECT_EQ(has_encryption_header(text), c.encrypted);

        // Without a passphrase an encrypted file must report encrypted, not failed. A wrong
        // passphrase then gives failed, and only the right one loads.
        LoadedKey first = load_private_key(path, nullptr);
        if (c.encrypted) {
            EXPECT_EQ(first.status, LoadedKey::Status::encrypted);
            const Secret wrong("wrong");
            LoadedKey bad = load_private_key(path, &wrong);
            EXPECT_EQ(bad.status, LoadedKey::Status::failed);
            EXPECT_EQ(bad.error, "неверная парольная фраза");
            first = load_private_key(path, &pass);
        }
        ASSERT_EQ(first.status, LoadedKey::Status::loaded) << first.error;
        // The key's public half must equal the blob the file declares, proving the conversion kept
        // the same key.
        EXPECT_EQ(public_of(first.key.get()), declared_public(text));
    }
}

TEST_F(PpkFiles, DamagedFilesFailCleanly) {
    const std::string good = slurp(make("damage-v3.ppk", "ed25519", 3, false));
    const std::string good_enc = slurp(make("damage-v3-enc.ppk", "ed25519", 3, true));
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(good_enc.empty());
    // Rewrites the value of the first "key: " line up to its newline. The key must be present in
    // the text.
    auto replace_line = [](std::string text, const std::string& key, const std::string& value) {
        auto at = text.find(key + ": ");
        auto end = text.find('\n', at);
        return text.replace(at, end - at, key + ": " + value);
    };
    // Toggles the first MAC character between '0' and '1' (anything else becomes '0'), so the MAC
    // always differs.
    auto flip_mac = [&](std::string text) {
        auto at = text.find("Private-MAC: ") + 13;
        text[at] = text[at] == '0' ? '1' : '0';
        return text;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // With encryption, a MAC mismatch is reported as a wrong passphrase. Editing the comment also
    // breaks the MAC, so the comment is covered by it. Bounds on line counts and Argon2 parameters
    // each have their own message.
    const Case cases[] = {
        {"tampered MAC", flip_mac(good), "файл ключа PuTTY повреждён (MAC не совпадает)"},
        {"tampered MAC, encrypted", flip_mac(good_enc), "неверная парольная фраза"},
        {"changed comment", replace_line(good, "Comment", "other"), "файл ключа PuTTY повреждён (MAC не совпадает)"},
        {"version 1", "PuTTY-User-Key-File-1: ssh-rsa\n", "версия файла ключа PuTTY не поддерживается"},
        {"unknown cipher", replace_line(good, "Encryption", "3des-cbc"),
         "неверный файл ключа PuTTY: шифрование 3des-cbc"},
        {"truncated", good.substr(0, good.size() / 2), ""},
        {"huge line count", replace_line(good, "Public-Lines", "4294967295"), "неверный файл ключа PuTTY: Public"},
        {"huge Argon2 memory", replace_line(good_enc, "Argon2-Memory", "4194304"),
         "неверный файл ключа PuTTY: параметры Argon2"},
        {"zero Argon2 passes", replace_line(good_enc, "Argon2-Passes", "0"),
         "неверный файл ключа PuTTY: параметры Argon2"},
        {"bad salt", replace_line(good_enc, "Argon2-Salt", "xyz"), "неверный файл ключа PuTTY: параметры Argon2"},
        {"unsupported type",
         "PuTTY-User-Key-File-3: ssh-dss\nEncryption: none\nComment: c\nPublic-Lines: 1\n"
         "AAAAB3NzaC1kc3MAAAABAQ==\nPrivate-Lines: 1\nAAAAAQE=\nPrivate-MAC: 00\n",
         ""},
    };
    // Every case must fail. Cases with an empty expected error only check that, not the message.
    for (const auto& c : cases) {
        auto r = ppk_to_openssh(c.text, "correct horse");
        ASSERT_FALSE(r.ok()) << c.name;
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().chain(), c.error) << c.name;
        }
    }
}

// Scanning looks for id_ed25519, then id_ecdsa, then id_rsa, whatever order the files appear in.
// id_dsa is never offered, and turning scanning off or giving no home yields nothing.
TEST(KeyFiles, CandidateOrder) {
    const fs::path home = fs::temp_directory_path() / ("varnolt-keys-" + std::to_string(::getpid()));
    fs::create_directories(home / ".ssh");
    auto touch = [&](const char* name) { std::ofstream(home / ".ssh" / name) << "x"; };
    using Paths = std::vector<fs::path>;

    EXPECT_EQ(key_candidates("", true, home), Paths{});
    touch("id_rsa");
    EXPECT_EQ(key_candidates("", true, home), Paths{home / ".ssh" / "id_rsa"});
    touch("id_ed25519");
    touch("id_ecdsa");
    touch("id_dsa");
    EXPECT_EQ(key_candidates("", true, home),
              (Paths{home / ".ssh" / "id_ed25519", home / ".ssh" / "id_ecdsa", home / ".ssh" / "id_rsa"}));
    EXPECT_EQ(key_candidates("", false, home), Paths{});
    EXPECT_EQ(key_candidates("  \t", true, std::nullopt), Paths{});
    // A key path wins over scanning and is tried even when missing.
    EXPECT_EQ(key_candidates("  /nowhere/key \n", true, home), Paths{"/nowhere/key"});
    fs::remove_all(home);
}

TEST(KeyFiles, LoadingStatuses) {
    const fs::path dir = fs::temp_directory_path() / ("varnolt-load-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Builds an unencrypted OpenSSH-format ed25519 key, an encrypted ecdsa key and an encrypted
    // PEM-format RSA key, so both formats are checked for encryption.
    ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + (dir / "plain").string() + "' && " +
                           "ssh-keygen -q -t ecdsa -N 'pw-pw' -f '" + (dir / "enc").string() + "' && " +
                           "ssh-keygen -q -t rsa -b 2048 -m PEM -N 'pw-pw' -f '" + (dir / "pem").string() + "'")
                              .c_str()),
              0);
    std::ofstream(dir / "junk") << "not a key\n";
    // A file that is not a key but carries an encryption header counts as encrypted. With
    // "Encryption: none" the same shape fails.
    std::ofstream(dir / "junk-enc") << "Header: x\nEncryption: aes256-cbc\n";
    std::ofstream(dir / "junk-none") << "Encryption: none\n";
    // The length argument keeps the embedded NUL and the bytes after it, which the char*
    // constructor alone would stop at.
    std::ofstream(dir / "binary") << std::string("\xff\xfe\0Encryption: aes\n", 20);
    using S = LoadedKey::Status;
    struct Case {
        const char* file;
        S status;
    };
    for (const Case& c : {Case{"plain", S::loaded}, Case{"enc", S::encrypted}, Case{"pem", S::encrypted},
                          Case{"missing", S::failed}, Case{"junk", S::failed}, Case{"junk-enc", S::encrypted},
                          Case{"junk-none", S::failed}, Case{"binary", S::failed}})
        EXPECT_EQ(load_private_key(dir / c.file, nullptr).status, c.status) << c.file;

    const Secret pw("pw-pw"), wrong("nope-nope");
    EXPECT_EQ(load_private_key(dir / "enc", &pw).status, S::loaded);
    EXPECT_EQ(load_private_key(dir / "pem", &pw).status, S::loaded);
    EXPECT_EQ(load_private_key(dir / "enc", &wrong).status, S::failed);
    auto missing = load_private_key(dir / "missing", nullptr);
    // The error for a missing file is the bare system message, with no prefix.
    EXPECT_EQ(missing.error, "No such file or directory");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace varnolt::ssh
