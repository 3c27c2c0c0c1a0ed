// Primitives: known answers, Base64, parameter checks, parameter file.
#include <argon2.h>
#include <gtest/gtest.h>

#include "support.h"
#include "vault/vault_crypto.h"
#include "vault/vault_params.h"

namespace varnolt {
namespace {

namespace vc = vault_crypto;
using test::hex;
using test::unhex;

// Builds a Secret from hex text, for the fixed keys in the known-answer tests.
Secret key_of(std::string_view hex_text) { return Secret(unhex(hex_text)); }

TEST(VaultCrypto, Argon2idKnownAnswers) {
    // RFC 9106, section 5.3: with secret and associated data.
    const VaultParams costs{32, 3, 4, {}, {}};
    // The four inputs are password, salt, secret and associated data. The costs are 32 KiB of
    // memory, 3 passes and 4 lanes, in the VaultParams field order m_cost_kib, t_cost, p_cost.
    auto tag = vc::argon2id(std::string(32, '\x01'), std::string(16, '\x02'), std::string(8, '\x03'),
                            std::string(12, '\x04'), costs);
    ASSERT_TRUE(tag.ok()) << tag.error().chain();
    EXPECT_EQ(hex(tag->view()), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");

    // The same inputs without secret and associated data, as the vault
    // derives its key; checked against the reference library's own call.
    VaultParams params{32, 3, 4, vc::base64_encode(std::string(16, '\x02')), {}};
    auto key = vc::derive_key(std::string(32, '\x01'), params);
    ASSERT_TRUE(key.ok()) << key.error().chain();
    EXPECT_EQ(hex(key->view()), "03aab965c12001c9d7d0d2de33192c0494b684bb148196d73c1df1acaf6d0c2e");
    unsigned char peer[32];
    const std::string pwd(32, '\x01'), salt(16, '\x02');
    // argon2id_hash_raw takes passes, memory and lanes in that order, so this is the same 3/32/4
    // derivation. derive_key must therefore pass the decoded salt and no secret or associated
    // data.
    ASSERT_EQ(argon2id_hash_raw(3, 32, 4, pwd.data(), pwd.size(), salt.data(), salt.size(), peer, sizeof peer),
              ARGON2_OK);
    EXPECT_EQ(key->view(), std::string_view(reinterpret_cast<char*>(peer), sizeof peer));
}

TEST(VaultCrypto, XChaCha20Poly1305KnownAnswer) {
    // draft-irtf-cfrg-xchacha, appendix A.3.1.
    const Secret key = key_of("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
    const std::string nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const std::string ad = unhex("50515253c0c1c2c3c4c5c6c7");
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
        "be it.";
    const std::string expected =
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
        "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c6"
        "8b13b52e"
        "c0875924c1c7987947deafd8780acf49";
    // The sealed output is compared whole as hex, so it must hold the ciphertext and its tag in
    // the expected layout.
    const std::string sealed = vc::aead_seal(key, nonce, ad, plain);
    EXPECT_EQ(hex(sealed), expected);
    auto opened = vc::aead_open(key, nonce, ad, sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened->view(), plain);

    std::string tampered = sealed;
    // Flipping one bit anywhere in the sealed bytes must fail authentication.
    tampered[10] ^= 1;
    auto bad = vc::aead_open(key, nonce, ad, tampered);
    ASSERT_FALSE(bad.ok());
    // A tampered value gets the same message as a wrong key, so the caller cannot tell the two
    // apart.
    EXPECT_EQ(bad.error().chain(), "неверный мастер-пароль или повреждённые данные");
}

// The decoder requires padding and refuses whitespace, a trailing newline, characters outside the
// standard alphabet such as '*' or '-', and surplus '='.
TEST(VaultCrypto, Base64IsStrict) {
    EXPECT_EQ(vc::base64_encode("\x01\x02\x03\x04"), "AQIDBA==");
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"AQIDBA==", true},    {"", true},          {"AQIDBA", false},    {"AQID BA==", false},
        {"AQIDBA==\n", false}, {"AQ*DBA==", false}, {"AQIDBA===", false}, {"AQIDB-==", false},
    };
    for (const auto& c : cases) {
        auto r = vc::base64_decode(c.text);
        EXPECT_EQ(r.ok(), c.ok) << c.text;
        // The empty input decodes to nothing, so only the non-empty good case is compared with the
        // four bytes.
        if (c.ok && !c.text.empty()) {
            EXPECT_EQ(*r, "\x01\x02\x03\x04");
        }
        if (!c.ok) {
            EXPECT_EQ(r.error().chain(), "неверный Base64");
        }
    }
}

// count_chars counts code points, not bytes. For example, the ten Cyrillic letters take 20 bytes
// but count as 10, and "a🔑" is 5 bytes but counts as 2.
TEST(VaultCrypto, Utf8CheckAndCharacterCount) {
    EXPECT_TRUE(vc::check_utf8("пароль 🔑").ok());
    EXPECT_FALSE(vc::check_utf8("\xff\xfe").ok());
    // A lead byte with no continuation byte is refused, just as invalid bytes are.
    EXPECT_FALSE(vc::check_utf8("ok\xd0").ok());  // cut in the middle of a letter
    EXPECT_EQ(vc::count_chars("абвгдеёжзи"), 10u);
    EXPECT_EQ(vc::count_chars("абвгдеёжз"), 9u);
    EXPECT_EQ(vc::count_chars("a🔑"), 2u);
}

// The order of failures shows the order of checks: the salt is decoded first, then memory, lanes,
// memory per lane, passes and the memory upper bound. The hash call's own errors come last.
TEST(VaultCrypto, ParameterChecksInOrder) {
    const std::string salt = vc::base64_encode("0123456789abcdef");
    struct Case {
        VaultParams p;
        std::string error;
    } cases[] = {
        {{7, 0, 0, salt, {}}, "параметры Argon2: Memory cost is too small"},  // memory first, before p and t
        {{8, 0, 0, salt, {}}, "параметры Argon2: Too few lanes"},
        {{8, 0, 16777216, salt, {}}, "параметры Argon2: Too many lanes"},
        {{15, 0, 2, salt, {}}, "параметры Argon2: Memory cost is too small"},  // below 8 per lane
        {{16, 0, 2, salt, {}}, "параметры Argon2: Time cost is too small"},
        {{4194305, 1, 1, salt, {}}, "параметры Argon2: Memory cost is too large"},
        {{0xffffffffu, 1, 1, salt, {}}, "параметры Argon2: Memory cost is too large"},
        {{256, 1, 1, "not base64!", {}}, "неверный Base64"},  // the salt is decoded before any check
        {{7, 0, 0, "***", {}}, "неверный Base64"},
        {{256, 1, 1, vc::base64_encode("short"), {}}, "Argon2: Salt is too short"},  // the hash's own failure
    };
    for (const auto& c : cases) {
        auto r = vc::derive_key("correct horse battery", c.p);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().chain(), c.error);
    }
    // 16 KiB over 2 lanes meets 8 KiB per lane, and one pass is accepted.
    auto ok = vc::derive_key("correct horse battery", {16, 1, 2, salt, {}});
    EXPECT_TRUE(ok.ok());
}

TEST(VaultCrypto, SealOpenEdgeCases) {
    const Secret key = key_of("000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    auto a = vc::seal(key, "пароль");
    auto b = vc::seal(key, "пароль");
    ASSERT_TRUE(a.ok() && b.ok());
    // Each seal draws a fresh nonce, so the same text sealed twice gives different output.
    EXPECT_NE(*a, *b);  // fresh nonce each time
    // Decoded layout: a 24-byte nonce, the plain bytes (12 for the six Cyrillic letters) and a
    // 16-byte tag, which is 52 bytes here.
    EXPECT_EQ(vc::base64_decode(*a)->size(), 24u + std::string("пароль").size() + 16u);

    // open trims surrounding whitespace (spaces, a newline, CRLF or a leading tab) before
    // decoding.
    for (const std::string& text : {*a, *a + "  ", *a + "\n", *a + "\r\n", "\t" + *a}) {
        auto p = vc::open(key, text);
        ASSERT_TRUE(p.ok()) << text;
        EXPECT_EQ(p->view(), "пароль");
    }
    // 39 decoded bytes: one short of nonce and tag.
    EXPECT_EQ(vc::open(key, vc::base64_encode(std::string(39, 'x'))).error().chain(), "повреждённые данные");
    // At 40 bytes the length check passes and the tag check fails, giving the wrong-password
    // message. At 39 bytes the shorter damaged-data message comes without any decryption.
    EXPECT_EQ(vc::open(key, vc::base64_encode(std::string(40, 'x'))).error().chain(),
              "неверный мастер-пароль или повреждённые данные");
    // Invalid Base64 is reported before any length check.
    EXPECT_EQ(vc::open(key, "%%%").error().chain(), "неверный Base64");

    const Secret other = key_of("ff0509c8cb5a48f5e5103a9157947a98c33ae5f73df20049e8d63977e783547d");
    // A key that differs in one byte fails the tag check, with the same message as tampering.
    EXPECT_EQ(vc::open(other, *a).error().chain(), "неверный мастер-пароль или повреждённые данные");

    // A sealed value whose plain bytes are not UTF-8 is refused after the tag check.
    auto binary = vc::seal(key, "\xff\xfe");
    ASSERT_TRUE(binary.ok());
    auto r = vc::open(key, *binary);
    ASSERT_FALSE(r.ok());
    // seal accepts any bytes, but open checks the plain text as UTF-8 and names UTF-8 in its
    // error.
    EXPECT_NE(r.error().chain().find("UTF-8"), std::string::npos);
}

TEST(VaultParamsFile, ParsesAndRoundTrips) {
    // Field order is m_cost_kib, t_cost, p_cost, salt and verifier, which is also the order
    // serialize_vault_params writes them as key = value lines.
    const VaultParams p{65536, 3, 1, "c2FsdHNhbHRzYWx0c2FsdA==", "dmVyaWZpZXI="};
    const std::string text = serialize_vault_params(p);
    EXPECT_EQ(text,
              "m_cost_kib = 65536\nt_cost = 3\np_cost = 1\nsalt = \"c2FsdHNhbHRzYWx0c2FsdA==\"\n"
              "verifier = \"dmVyaWZpZXI=\"\n");
    // Unknown keys, and a table after the known keys, are ignored when parsing.
    auto back = parse_vault_params(text + "comment = \"unknown keys are ignored\"\n[extra]\nx = 1\n");
    ASSERT_TRUE(back.ok()) << back.error().chain();
    EXPECT_EQ(*back, p);
    // p_cost = 0 loads; it fails only when a key is derived.
    EXPECT_TRUE(parse_vault_params("m_cost_kib = 8\nt_cost = 1\np_cost = 0\nsalt = \"\"\nverifier = \"\"\n").ok());
}

// Unlock runs every Argon2 pass, so a file asking for millions of them is
// refused when read; files with the passes the program writes still load.
TEST(VaultParamsFile, CapsArgon2Passes) {
    struct Case {
        std::uint32_t t_cost;
        bool loads;
    } cases[] = {
        {1, true}, {3, true}, {kMaxTimeCost, true}, {kMaxTimeCost + 1, false}, {4294967295u, false},
    };
    // A refused value reports the number and the kMaxTimeCost limit; the cap itself is included.
    for (const auto& c : cases) {
        const std::string text = "m_cost_kib = 65536\nt_cost = " + std::to_string(c.t_cost) +
                                 "\np_cost = 1\nsalt = \"AA==\"\nverifier = \"AA==\"\n";
        auto r = parse_vault_params(text);
        ASSERT_EQ(r.ok(), c.loads) << c.t_cost;
        if (c.loads)
            EXPECT_EQ(r->t_cost, c.t_cost);
        else
            EXPECT_EQ(r.error().chain(), "invalid value " + std::to_string(c.t_cost) +
                                             " for key `t_cost`: expected at most " + std::to_string(kMaxTimeCost));
    }
}

// Each error is matched as a substring, because some messages carry extra context such as a line
// number.
TEST(VaultParamsFile, RejectsBadDocuments) {
    const std::string good_tail = "salt = \"AA==\"\nverifier = \"AA==\"\n";
    struct Case {
        std::string text;
        std::string error_part;
    } cases[] = {
        {"this is = = junk", "line 1"},
        {"t_cost = 3\np_cost = 1\n" + good_tail, "missing field `m_cost_kib`"},
        {"m_cost_kib = 8\np_cost = 1\n" + good_tail, "missing field `t_cost`"},
        {"m_cost_kib = 8\nt_cost = 1\np_cost = 1\nsalt = \"AA==\"\n", "missing field `verifier`"},
        {"m_cost_kib = -1\nt_cost = 1\np_cost = 1\n" + good_tail,
         "invalid value -1 for key `m_cost_kib`: expected u32"},
        {"m_cost_kib = 4294967296\nt_cost = 1\np_cost = 1\n" + good_tail, "expected u32"},
        {"m_cost_kib = \"64\"\nt_cost = 1\np_cost = 1\n" + good_tail, "invalid type for key `m_cost_kib`"},
        {"m_cost_kib = 8\nt_cost = 1\np_cost = 1\nsalt = 5\nverifier = \"\"\n", "invalid type for key `salt`"},
        {"", "missing field `m_cost_kib`"},
    };
    for (const auto& c : cases) {
        auto r = parse_vault_params(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_NE(r.error().chain().find(c.error_part), std::string::npos) << r.error().chain();
    }
}

class VaultParamsLoad : public test::VaultDirTest {};

TEST_F(VaultParamsLoad, MissingUnreadableAndBadFiles) {
    const auto file = data_dir() / "vault.toml";
    // A missing file is not an error: the result is ok and holds an empty optional.
    auto none = load_vault_params(file);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    ASSERT_TRUE(replace_file(file, "m_cost_kib = 8\n").ok());
    auto bad = load_vault_params(file);
    ASSERT_FALSE(bad.ok());
    // Parse errors are prefixed with the parse step and the file path.
    EXPECT_EQ(bad.error().chain(), "разбор " + file.string() + ": missing field `t_cost`");

    std::filesystem::remove(file);
    // A directory at the file's path makes the read fail, and that error carries the read-step
    // prefix and the path.
    std::filesystem::create_directory(file);  // exists but cannot be read as a file
    auto unreadable = load_vault_params(file);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().chain().rfind("чтение " + file.string() + ": ", 0), 0u);
}

}  // namespace
}  // namespace varnolt
