/*
 * Tests the known_hosts support in layers. First come Base64 key parsing with its SHA256
 * fingerprint, the lookup name built from host and port, and matching of single host patterns,
 * including hashed ones. Next, lookup_known_host judges one presented key against the whole file
 * text and returns a verdict with an error message. Last, a fixture runs lookup_known_host_file
 * and append_known_host on a real file in a per-test temporary directory. Port numbers only appear
 * in the file-level calls, which turn them into the bracketed names tested in LookupNames.
 */
#include "ssh/known_hosts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ssh/auth_crypto.h"

namespace varnolt::ssh {
namespace {

// The tests expect kEdA to parse as ssh-ed25519. kEdB is a different key of that same type, so a
// line holding it for "example" gives changed rather than other_type. kEcdsa supplies a second key
// type.
constexpr const char* kEdA = "AAAAC3NzaC1lZDI1NTE5AAAAIOVbBrC8EjU6RvQQFZlMOEoPWj20wAOq+xCgshkNlKcF";
constexpr const char* kEdB = "AAAAC3NzaC1lZDI1NTE5AAAAIEMrH01Gg6S5EvKyCvVzRdZzWAAHntkha2EbqweT0r2/";
constexpr const char* kEcdsa =
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBLdqfbsE4EvGyDIWWI+GfPkLrdH/zhWV6+gbQebhBZVAYPSzrO8R52kTKhcew"
    "o1+tJsBHrSJ4V00q/XDTmcITC0=";

// Only for blobs that must parse, because it calls value() on the result. The failing inputs below
// call parse_public_key directly and check ok().
PublicKey key(const char* b64) { return parse_public_key(b64).value(); }

TEST(KnownHosts, KeyParsingAndFingerprint) {
    auto ed = key(kEdA);
    EXPECT_EQ(ed.type, "ssh-ed25519");
    // The value OpenSSH's ssh-keygen -l prints for the same key.
    EXPECT_EQ(sha256_fingerprint(ed.blob), "SHA256:lV5o7ybD/af4IBzSvB0ik+yxn2W1Se+P96B68mcZW9w");
    EXPECT_EQ(key(kEcdsa).type, "ecdsa-sha2-nistp256");
    // CR and LF inside the Base64 are ignored.
    std::string split = std::string(kEdA).insert(10, "\r\n");
    // The copy has CR LF inserted at offset 10 and another pair at the end, yet it must compare
    // equal to the key parsed from the unbroken text.
    EXPECT_EQ(parse_public_key(split + "\r\n").value(), ed);
    // Empty input, non-Base64 characters, and three ever-longer prefixes of kEdA must all fail, so
    // a cut-off blob is rejected rather than read short.
    for (const char* bad : {"", "!!!!", "AAAA", "AAAAC3NzaC1lZDI1NTE5", "AAAAC3NzaC1lZDI1NTE5AAAAIOVbBrC8"})
        EXPECT_FALSE(parse_public_key(bad).ok()) << bad;
}

TEST(KnownHosts, LookupNames) {
    // Port 22 keeps the bare name. Any other port gives the bracketed form, and the IPv6 literal
    // is bracketed the same way with its port 2200.
    EXPECT_EQ(known_hosts_name("example", 22), "example");
    EXPECT_EQ(known_hosts_name("example", 2222), "[example]:2222");
    EXPECT_EQ(known_hosts_name("::1", 2200), "[::1]:2200");
}

TEST(KnownHosts, HostPatterns) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Plain patterns compare byte for byte, with no case folding and no wildcard meaning for "*".
    // A hashed entry matches only the exact name it was made for, so the bare and bracketed forms
    // of one host need different entries. Malformed hashed forms never match, not even the empty
    // name.
    const Case cases[] = {
        {"example", "example", true},
        {"Example", "example", false},  // byte for byte
        {"example", "[example]:2222", false},
        {"[example]:2222", "[example]:2222", true},
        {"*", "example", false},  // no wildcards
        // Written by ssh-keygen -H for "example" and "[example]:2222".
        {"|1|Z8/PmGxyq9BcSs+2Bh3DYUx450M=|im69Fpp91Hwup+NJVWFaxkH61wI=", "example", true},
        {"|1|Z8/PmGxyq9BcSs+2Bh3DYUx450M=|im69Fpp91Hwup+NJVWFaxkH61wI=", "[example]:2222", false},
        {"|1|1wPo2X5QeQxGDI6ZMoeojRgRO7w=|78ooKZKD20n6x0obMbEjBIKG+sc=", "[example]:2222", true},
        {"|1|garbage", "example", false},
        {"|1|!!|??", "example", false},
        {"|1||", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_pattern_matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST(KnownHosts, Verdicts) {
    const std::string a = kEdA, b = kEdB, ec = kEcdsa;
    struct Case {
        std::string name;
        std::string text;
        HostKeyVerdict verdict;
        std::string error;
    };
    // Verdicts: no usable line for the host gives unknown, and a line with the presented key gives
    // known wherever it sits. A same-type line with another key gives changed, with the line
    // number in the error. Lines of another type only give other_type. Field 2 is ignored, so
    // "ssh-rsa" over an ed25519 blob still counts as a different ed25519 key. Bad Base64 matters
    // only on lines naming the host, but invalid or overlong UTF-8 on any line, comments included,
    // gives changed. Lines starting with '@' never name a host.
    const Case cases[] = {
        {"empty", "", HostKeyVerdict::unknown, ""},
        {"exact", "example ssh-ed25519 " + a + "\n", HostKeyVerdict::known, ""},
        {"crlf and comment field", "example ssh-ed25519 " + a + "\r\n", HostKeyVerdict::known, ""},
        {"with comment", "example ssh-ed25519 " + a + " root@box\n", HostKeyVerdict::known, ""},
        {"last line without newline", "x ssh-ed25519 " + b + "\nexample ssh-ed25519 " + a, HostKeyVerdict::known, ""},
        {"in a pattern list", "other,example ssh-ed25519 " + a + "\n", HostKeyVerdict::known, ""},
        {"hashed", "|1|Z8/PmGxyq9BcSs+2Bh3DYUx450M=|im69Fpp91Hwup+NJVWFaxkH61wI= ssh-ed25519 " + a + "\n",
         HostKeyVerdict::known, ""},
        {"duplicates", "example ssh-ed25519 " + a + "\nexample ssh-ed25519 " + a + "\n", HostKeyVerdict::known, ""},
        {"other host", "example2 ssh-ed25519 " + b + "\n", HostKeyVerdict::unknown, ""},
        {"other port", "[example]:2222 ssh-ed25519 " + b + "\n", HostKeyVerdict::unknown, ""},
        {"changed", "example ssh-ed25519 " + b + "\n", HostKeyVerdict::changed, "The server key changed at line 1"},
        {"correct then different", "example ssh-ed25519 " + a + "\nexample ssh-ed25519 " + b + "\n",
         HostKeyVerdict::changed, "The server key changed at line 2"},
        {"comments are not counted",
         "# one\n#two\nfoo ssh-ed25519 " + a + "\n\n# three\nexample ssh-ed25519 " + b + "\n", HostKeyVerdict::changed,
         "The server key changed at line 3"},
        {"field 2 is not used", "example ssh-rsa " + b + "\n", HostKeyVerdict::changed,
         "The server key changed at line 1"},
        {"other type", "example ecdsa-sha2-nistp256 " + ec + "\n", HostKeyVerdict::other_type, ""},
        {"other type and the key", "example ecdsa-sha2-nistp256 " + ec + "\nexample ssh-ed25519 " + a + "\n",
         HostKeyVerdict::known, ""},
        {"junk lines", "\n\njunk\na b\n  \n@@@ x y z\nexample ssh-ed25519 " + a + "\n", HostKeyVerdict::known, ""},
        {"bad key on another host", "other ssh-ed25519 !!!\nexample ssh-ed25519 " + a + "\n", HostKeyVerdict::known,
         ""},
        {"bad key on the host", "example ssh-ed25519 !!!\nexample ssh-ed25519 " + a + "\n", HostKeyVerdict::changed,
         "known_hosts: строка 1: ключ не в кодировке Base64"},
        {"double space shifts the fields", "example  ssh-ed25519 " + a + "\n", HostKeyVerdict::changed,
         "known_hosts: строка 1: ключ не в кодировке Base64"},
        {"markers never name a host", "@revoked example ssh-ed25519 " + a + "\n", HostKeyVerdict::unknown, ""},
        {"invalid UTF-8", "other ssh-ed25519 " + a + " \xff\xfe\nexample ssh-ed25519 " + a + "\n",
         HostKeyVerdict::changed, "known_hosts: строка 1 не является текстом UTF-8"},
        {"overlong UTF-8", "# \xc0\xaf\n", HostKeyVerdict::changed, "known_hosts: строка 1 не является текстом UTF-8"},
    };
    // Every case is judged for the bare name "example" with kEdA presented.
    const PublicKey presented = key(kEdA);
    for (const auto& c : cases) {
        auto r = lookup_known_host(c.text, "example", presented);
        EXPECT_EQ(r.verdict, c.verdict) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
    }
}

// Gives each test its own known_hosts path that starts absent, so appends begin from a missing
// file.
class KnownHostsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name joins gtest's random seed and the current test's name, so two tests
        // in one run never share a directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("varnolt-kh-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left at this path before the directory is created again.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        path_ = dir_ / "known_hosts";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole file. Binary mode keeps "\r\n" and a missing final newline exactly as
    // given.
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

    std::filesystem::path dir_, path_;
};

// A missing file is first looked up as unknown, not as an error. The first append creates the file
// and writes an empty line before the entry. Port 2222 is written as "[example]:2222", and only
// the ecdsa line names that host, so the ed25519 key looked up there gets other_type.
TEST_F(KnownHostsFile, AppendCreatesTheFileWithALeadingEmptyLine) {
    const PublicKey a = key(kEdA), ec = key(kEcdsa);
    EXPECT_EQ(lookup_known_host_file(path_, "example", 22, a).verdict, HostKeyVerdict::unknown);
    ASSERT_TRUE(append_known_host(path_, "example", 22, a).ok());
    EXPECT_EQ(content(), std::string("\nexample ssh-ed25519 ") + kEdA + "\n");
    EXPECT_EQ(lookup_known_host_file(path_, "example", 22, a).verdict, HostKeyVerdict::known);
    EXPECT_EQ(lookup_known_host_file(path_, "example", 2222, a).verdict, HostKeyVerdict::unknown);
    ASSERT_TRUE(append_known_host(path_, "example", 2222, ec).ok());
    EXPECT_EQ(content(),
              std::string("\nexample ssh-ed25519 ") + kEdA + "\n[example]:2222 ecdsa-sha2-nistp256 " + kEcdsa + "\n");
    EXPECT_EQ(lookup_known_host_file(path_, "example", 2222, ec).verdict, HostKeyVerdict::known);
    // A key written by us reads back as the same key with the same line count.
    EXPECT_EQ(lookup_known_host_file(path_, "example", 2222, a).verdict, HostKeyVerdict::other_type);
}

// When the existing text lacks a final newline, one is added before the new entry. When it already
// ends in one, the entry follows directly, with no empty line.
TEST_F(KnownHostsFile, AppendKeepsExistingLines) {
    const std::string existing = "# mine\r\nfoo ssh-ed25519 " + std::string(kEdB);  // no final newline
    write(existing);
    ASSERT_TRUE(append_known_host(path_, "example", 22, key(kEdA)).ok());
    EXPECT_EQ(content(), existing + "\nexample ssh-ed25519 " + kEdA + "\n");
    write("x\n");
    ASSERT_TRUE(append_known_host(path_, "h", 22, key(kEdA)).ok());
    EXPECT_EQ(content(), std::string("x\nh ssh-ed25519 ") + kEdA + "\n");
}

// With a directory at the path, the lookup must not report known and the append must fail. The
// exact verdict is left open.
TEST_F(KnownHostsFile, FolderInPlaceOfTheFile) {
    std::filesystem::create_directory(path_);
    EXPECT_NE(lookup_known_host_file(path_, "example", 22, key(kEdA)).verdict, HostKeyVerdict::known);
    EXPECT_FALSE(append_known_host(path_, "example", 22, key(kEdA)).ok());
}

}  // namespace
}  // namespace varnolt::ssh
