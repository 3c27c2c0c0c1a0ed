// The Vault: modes, locking, unlock, and how stored texts are read.
#include "vault/vault.h"

#include "platform/protect.h"
#include "support.h"
#include "vault/vault_crypto.h"

namespace varnolt {
namespace {

namespace vc = vault_crypto;

// Parameters and key as Enable would make them, at the test cost.
std::pair<VaultParams, Secret> make_master(std::string_view password, const Argon2Cost& cost = test::kFastCost) {
    // A fixed 16-byte salt text, base64-encoded, and an empty verifier that make_verifier then
    // fills from the derived key, so the same password and cost always give the same key and
    // parameters.
    VaultParams p{cost.m_cost_kib, cost.t_cost, cost.p_cost, vc::base64_encode("0123456789abcdef"), {}};
    auto key = vc::derive_key(password, p);
    EXPECT_TRUE(key.ok());
    p.verifier = *vc::make_verifier(*key);
    return {p, std::move(key).value()};
}

class VaultTest : public test::VaultDirTest {};

// A default Vault has no master password and is never locked; its values are plain Base64 with no
// "m1:" prefix.
TEST_F(VaultTest, DataProtectionModeRoundTrip) {
    Vault v;
    EXPECT_FALSE(v.locked());
    auto enc = v.encrypt_password("пароль");
    ASSERT_TRUE(enc.ok()) << enc.error().chain();
    EXPECT_FALSE(enc->starts_with("m1:"));
    ASSERT_TRUE(vc::base64_decode(*enc).ok());
    // Leading spaces and a trailing newline around a protected value are ignored.
    for (const std::string& text : {*enc, "  " + *enc + "\n"}) {
        auto dec = v.decrypt_password(text);
        ASSERT_TRUE(dec.ok()) << dec.error().chain();
        EXPECT_EQ(dec->view(), "пароль");
    }
    EXPECT_EQ(v.decrypt_password("not base64").error().chain(), "неверный Base64");
    EXPECT_EQ(v.decrypt_password("m1").error().chain(), "неверный Base64");  // short: taken for a protected value
    // "AAAA" is valid Base64, so it gets past decoding and fails only when unprotected, with
    // exactly kUnprotectFailed.
    EXPECT_EQ(v.decrypt_password("AAAA").error().chain(), std::string(platform::kUnprotectFailed));
}

TEST_F(VaultTest, LockedVaultRefusesMasterValuesButReadsProtectedOnes) {
    auto [params, key] = make_master("correct horse battery");
    Vault unlocked;
    unlocked.set_master(params, key.clone());
    auto m1 = unlocked.encrypt_password("пароль");
    ASSERT_TRUE(m1.ok());
    ASSERT_TRUE(m1->starts_with("m1:"));

    // A Vault built from the parameters alone holds no key, so it starts locked.
    Vault locked(params);
    EXPECT_TRUE(locked.locked());
    EXPECT_EQ(locked.encrypt_password("x").error().chain(), "хранилище заблокировано");
    EXPECT_EQ(locked.decrypt_password(*m1).error().chain(), "хранилище заблокировано");

    // A value written before the master password was switched on.
    auto old = protect_password("старый");
    ASSERT_TRUE(old.ok());
    // Values without the prefix go through data protection, which needs no master key, so even the
    // locked vault reads them.
    EXPECT_EQ(locked.decrypt_password(*old)->view(), "старый");
    EXPECT_EQ(unlocked.decrypt_password(*old)->view(), "старый");
}

TEST_F(VaultTest, MasterValueFormatEdgeCases) {
    auto [params, key] = make_master("correct horse battery");
    Vault v;
    v.set_master(params, std::move(key));
    auto a = v.encrypt_password("пароль");
    auto b = v.encrypt_password("пароль");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(*a, *b);

    // Trailing whitespace after a master value is ignored, unlike leading whitespace.
    EXPECT_EQ(v.decrypt_password(*a + "   ")->view(), "пароль");
    EXPECT_EQ(v.decrypt_password(*a + "\n")->view(), "пароль");
    // A space before the prefix makes it a protected value, which fails.
    auto spaced = v.decrypt_password(" " + *a);
    ASSERT_FALSE(spaced.ok());
    EXPECT_EQ(spaced.error().chain(), "неверный Base64");
    // A 39-byte payload after the prefix gets only the damaged-data text, not the combined
    // wrong-password text.
    EXPECT_EQ(v.decrypt_password("m1:" + vc::base64_encode(std::string(39, 'x'))).error().chain(),
              "повреждённые данные");
    std::string tampered = *a;
    // Offset 10 is inside the Base64 after "m1:"; swapping between 'A' and 'B' always changes the
    // character.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_EQ(v.decrypt_password(tampered).error().chain(), "неверный мастер-пароль или повреждённые данные");
}

TEST_F(VaultTest, Unlock) {
    auto [params, key] = make_master("correct horse battery");
    // The cases run in order on one Vault, so each failure must leave it locked and only the last
    // entry unlocks it.
    struct Case {
        std::string entered;
        std::string error;  // empty: unlocks
    } cases[] = {
        {"wrong horse battery", "неверный мастер-пароль или повреждённые данные"},
        {"", "неверный мастер-пароль или повреждённые данные"},
        {"correct horse battery", ""},
    };
    Vault v(params);
    for (const auto& c : cases) {
        Secret entered(c.entered);
        auto r = v.unlock(entered);
        // unlock consumes the Secret, wiping it and freeing its memory whether the attempt fails
        // or succeeds.
        EXPECT_TRUE(entered.empty());
        EXPECT_EQ(entered.data(), nullptr);  // wiped and released on every path
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().chain();
            EXPECT_FALSE(v.locked());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().chain(), c.error);
            EXPECT_TRUE(v.locked());
        }
    }

    Secret any("x");
    EXPECT_EQ(Vault().unlock(any).error().chain(), "мастер-пароль не включён");

    // A verifier sealing another text under the right key.
    VaultParams other = params;
    // This verifier opens under the right key but holds the wrong text. That case gets the shorter
    // message without the damaged-data part.
    other.verifier = *vc::seal(key, "another-marker!!");
    Vault v2(other);
    Secret right("correct horse battery");
    EXPECT_EQ(v2.unlock(right).error().chain(), "неверный мастер-пароль");
    EXPECT_TRUE(v2.locked());

    // p_cost = 0 loads but never unlocks.
    VaultParams zero = params;
    zero.p_cost = 0;
    Vault v3(zero);
    Secret again("correct horse battery");
    EXPECT_EQ(v3.unlock(again).error().chain(), "параметры Argon2: Too few lanes");
    // ... and Reset still works.
    ASSERT_TRUE(replace_file(files().vault, serialize_vault_params(zero)).ok());
    Folder tree = default_tree();
    EXPECT_TRUE(reset_master_password(v3, tree, files()).ok());
    EXPECT_FALSE(v3.master_password());
}

TEST_F(VaultTest, UnlockAtTheWrittenCost) {
    // The real 64 MiB, 3 passes, 1 lane, once.
    auto [params, key] = make_master("correct horse battery", Argon2Cost{});
    EXPECT_EQ(params.m_cost_kib, 65536u);
    Vault v(params);
    Secret entered("correct horse battery");
    ASSERT_TRUE(v.unlock(entered).ok());
    auto m1 = v.encrypt_password("x");
    ASSERT_TRUE(m1.ok());
    Vault check;
    check.set_master(params, std::move(key));
    EXPECT_EQ(check.decrypt_password(*m1)->view(), "x");
}

}  // namespace
}  // namespace varnolt
