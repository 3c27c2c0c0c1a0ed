// Enable, Disable and Reset on a temporary data directory.
#include "vault/flows.h"

#include <fstream>

#include "support.h"
#include "vault/vault_crypto.h"
#include "vault/vault_ui.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
namespace vc = vault_crypto;

// 21 characters, above the 10-character minimum that enable enforces.
const Secret kGood("correct horse battery");

class Flows : public test::VaultDirTest {
protected:
    // Two saved passwords (one nested, one at the root) and one without.
    Folder make_tree(const Vault& v) {
        // The passwords are encrypted by a vault with no master password, so they start out in the
        // form used without one.
        Folder root = default_tree();
        Folder sub{"Работа", {}, {}};
        sub.connections.push_back({"db", "db.example", 22, "u", "", *v.encrypt_password("пароль-1"), ""});
        root.folders.push_back(sub);
        root.connections.push_back({"web", "web.example", 22, "u", "", *v.encrypt_password("пароль-2"), ""});
        root.connections.push_back({"none", "n.example", 22, "u", "", "", ""});
        return root;
    }
    std::vector<std::string> plain_passwords(const Vault& v, const Folder& f) {
        std::vector<std::string> out;
        for (const Folder& sub : f.folders) {
            auto inner = plain_passwords(v, sub);
            out.insert(out.end(), inner.begin(), inner.end());
        }
        for (const Connection& c : f.connections) {
            if (c.password_enc.empty()) {
                out.emplace_back("<none>");
                continue;
            }
            auto p = v.decrypt_password(c.password_enc);
            out.emplace_back(p ? std::string(p->view()) : "<" + p.error().chain() + ">");
        }
        return out;
    }
    // kFastCost keeps Argon2 cheap in tests; both password entries are passed as Secrets.
    Status enable(Vault& v, Folder& tree, std::string_view pw, std::string_view repeat) {
        return enable_master_password(v, tree, files(), Secret(pw), Secret(repeat), test::kFastCost);
    }
    std::vector<std::string> kAll = {"пароль-1", "пароль-2", "<none>"};
};

TEST_F(Flows, EnableReencryptsEverySavedPassword) {
    Vault v;
    Folder tree = make_tree(v);
    ASSERT_TRUE(save_connections(connections_file(), tree).ok());
    auto r = enable(v, tree, kGood.view(), kGood.view());
    ASSERT_TRUE(r.ok()) << r.error().chain();
    EXPECT_FALSE(v.locked());
    // The "m1:" prefix marks values sealed under the master password; the empty value at the root
    // stays empty.
    EXPECT_TRUE(tree.folders[0].connections[0].password_enc.starts_with("m1:"));
    EXPECT_TRUE(tree.connections[0].password_enc.starts_with("m1:"));
    EXPECT_EQ(plain_passwords(v, tree), kAll);
    // The saved file must match the re-encrypted tree in memory.
    EXPECT_EQ(*load_connections(connections_file()).value(), tree);

    // vault.toml: the three costs, a 16-byte salt and a 56-byte verifier.
    auto params = load_vault_params(files().vault);
    ASSERT_TRUE(params.ok() && params->has_value());
    const VaultParams& p = **params;
    EXPECT_EQ(p.m_cost_kib, test::kFastCost.m_cost_kib);
    // 16 salt bytes are 24 Base64 characters, and the 56-byte verifier is 76.
    EXPECT_EQ(p.salt.size(), 24u);
    EXPECT_EQ(vc::base64_decode(p.salt)->size(), 16u);
    EXPECT_EQ(p.verifier.size(), 76u);
    // No temporary file is left beside vault.toml after the save.
    EXPECT_FALSE(fs::exists(temp_sibling(files().vault)));

    // A later start: locked until the same master password is entered.
    Vault restarted(p);
    EXPECT_TRUE(restarted.locked());
    Secret entered(kGood.view());
    ASSERT_TRUE(restarted.unlock(entered).ok());
    EXPECT_EQ(plain_passwords(restarted, tree), kAll);
}

TEST_F(Flows, EnableRefusalsTouchNothing) {
    Vault v;
    Folder tree = make_tree(v);
    ASSERT_TRUE(save_connections(connections_file(), tree).ok());
    const std::string before = read(connections_file());

    // "AAAA" cannot be decrypted, so enabling on this copy must fail while reading old passwords.
    Folder broken = tree;
    broken.connections[0].password_enc = "AAAA";
    struct Case {
        std::string pw, repeat;
        Folder* tree;
        std::string error;
    } cases[] = {
        {"абвгдеёжзий", "абвгдеёжзик", &tree, "Пароли не совпадают"},
        {"абвгдеёжз", "абвгдеёжз", &tree,  // 9 letters, 18 bytes
         "мастер-пароль слишком короткий (минимум 10 символов; лучше фраза из нескольких слов)"},
        {"correct horse battery", "correct horse battery", &broken,
         "не удалось прочитать сохранённый пароль, мастер-пароль не включён: не удалось расшифровать пароль (файл "
         "создан под другой учётной записью?)"},
        // An unreadable password is reported before a short master password.
        {"short", "short", &broken,
         "не удалось прочитать сохранённый пароль, мастер-пароль не включён: не удалось расшифровать пароль (файл "
         "создан под другой учётной записью?)"},
    };
    for (auto& c : cases) {
        // A copy of the tree before the call, to prove a refusal leaves the tree untouched.
        const Folder copy = *c.tree;
        auto r = enable(v, *c.tree, c.pw, c.repeat);
        ASSERT_FALSE(r.ok()) << c.error;
        EXPECT_EQ(r.error().chain(), c.error);
        EXPECT_EQ(*c.tree, copy);
        // No master mode, no vault.toml and a byte-identical connections file after any refusal.
        EXPECT_FALSE(v.master_password());
        EXPECT_FALSE(fs::exists(files().vault));
        EXPECT_EQ(read(connections_file()), before);
    }
    // Ten Cyrillic letters are enough.
    EXPECT_TRUE(enable(v, tree, "абвгдеёжзи", "абвгдеёжзи").ok());
}

TEST_F(Flows, EnableWithUnwritableConnectionsKeepsMasterModeAndOldFile) {
    Vault v;
    Folder tree = make_tree(v);
    ASSERT_TRUE(save_connections(connections_file(), tree).ok());
    const std::string before = read(connections_file());
    const Folder tree_before = tree;
    // The connections save writes through the temporary sibling path, so a directory there makes
    // it fail.
    fs::create_directory(temp_sibling(connections_file()));  // the save cannot create its temporary file

    auto r = enable(v, tree, kGood.view(), kGood.view());
    ASSERT_FALSE(r.ok());
    // Write errors carry the write-step prefix and the target path.
    EXPECT_EQ(r.error().chain().rfind("запись " + connections_file().string() + ": ", 0), 0u) << r.error().chain();
    // vault.toml was written first: master mode is on, the old values stay readable.
    EXPECT_TRUE(fs::exists(files().vault));
    // vault.toml was written before the connections save, so master mode stays on even though the
    // tree kept its old values.
    EXPECT_TRUE(v.master_password());
    EXPECT_FALSE(v.locked());
    EXPECT_EQ(read(connections_file()), before);
    EXPECT_EQ(tree, tree_before);
    EXPECT_EQ(plain_passwords(v, tree), kAll);
}

TEST_F(Flows, EnableWithUnwritableVaultFileChangesNothing) {
    Vault v;
    Folder tree = make_tree(v);
    // Blocking vault.toml's temporary file fails enable at its first write, so the connections
    // file is never created.
    fs::create_directory(temp_sibling(files().vault));
    auto r = enable(v, tree, kGood.view(), kGood.view());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain().rfind("запись " + files().vault.string() + ": ", 0), 0u);
    EXPECT_FALSE(v.master_password());
    EXPECT_FALSE(fs::exists(connections_file()));
}

TEST_F(Flows, DisableGoesBackToDataProtection) {
    Vault v;
    Folder tree = make_tree(v);
    std::string status;
    ASSERT_TRUE(enable(v, tree, kGood.view(), kGood.view()).ok());

    // disable_status turns the flow's result into the status-bar text.
    status = disable_status(disable_master_password(v, tree, files()));
    EXPECT_EQ(status, "Мастер-пароль отключён, пароли защищены через DPAPI");
    EXPECT_FALSE(v.master_password());
    EXPECT_FALSE(fs::exists(files().vault));
    // Passwords are re-encrypted back out of the "m1:" form and saved, and vault.toml is deleted.
    EXPECT_FALSE(tree.connections[0].password_enc.starts_with("m1:"));
    EXPECT_EQ(plain_passwords(v, tree), kAll);
    EXPECT_EQ(*load_connections(connections_file()).value(), tree);
}

TEST_F(Flows, DisableFailuresKeepTheMasterPassword) {
    Vault v;
    Folder tree = make_tree(v);
    std::string status;
    ASSERT_TRUE(enable(v, tree, kGood.view(), kGood.view()).ok());
    const std::string vault_text = read(files().vault);
    const std::string conn_text = read(connections_file());
    const Folder enabled = tree;

    // The connections file cannot be written.
    fs::create_directory(temp_sibling(connections_file()));
    // When the connections save fails, vault.toml, the file, the tree and the unlocked master mode
    // all stay as they were.
    status = disable_status(disable_master_password(v, tree, files()));
    EXPECT_EQ(status.rfind("Не удалось отключить: запись " + connections_file().string() + ": ", 0), 0u) << status;
    EXPECT_EQ(read(files().vault), vault_text);
    EXPECT_EQ(read(connections_file()), conn_text);
    EXPECT_EQ(tree, enabled);
    EXPECT_TRUE(v.master_password());
    EXPECT_FALSE(v.locked());
    // Removes the blocker so the next step can write.
    fs::remove(temp_sibling(connections_file()));

    // A saved password that no longer decrypts stops the flow before any write.
    tree.connections[0].password_enc = "m1:" + vc::base64_encode(std::string(39, 'x'));
    status = disable_status(disable_master_password(v, tree, files()));
    EXPECT_EQ(status, "Не удалось отключить: повреждённые данные");
    EXPECT_EQ(read(connections_file()), conn_text);
    EXPECT_TRUE(v.master_password());
    // Restores the good tree for the last step.
    tree = enabled;

    // vault.toml cannot be deleted: the re-encrypted tree is saved, the mode stays.
    fs::remove(files().vault);
    // A directory holding a file cannot be deleted as vault.toml. Because the connections are
    // saved before that delete, the tree ends re-encrypted while master mode stays on.
    fs::create_directory(files().vault);
    { std::ofstream(files().vault / "keep") << "x"; }
    status = disable_status(disable_master_password(v, tree, files()));
    EXPECT_EQ(status.rfind("Не удалось отключить: удаление " + files().vault.string() + ": ", 0), 0u) << status;
    EXPECT_TRUE(v.master_password());
    EXPECT_FALSE(tree.connections[0].password_enc.starts_with("m1:"));
    EXPECT_EQ(plain_passwords(v, tree), kAll);  // protected values read in master mode too
}

TEST_F(Flows, ResetDropsEveryPasswordAndTheVaultFile) {
    Vault v;
    Folder tree = make_tree(v);
    std::string status;
    ASSERT_TRUE(enable(v, tree, kGood.view(), kGood.view()).ok());
    // Index 1 is the root connection "web"; giving it a protected value shows that reset drops
    // those as well as "m1:" ones.
    tree.connections[1].password_enc = *protect_password("старый");  // a protected value is dropped too
    // A vault rebuilt from the saved parameters is locked; reset works without unlocking it.
    Vault locked(*load_vault_params(files().vault).value());

    status = reset_status(reset_master_password(locked, tree, files()));
    EXPECT_EQ(status, "Мастер-пароль сброшен, сохранённые пароли удалены");
    EXPECT_FALSE(locked.master_password());
    EXPECT_FALSE(fs::exists(files().vault));
    // Every value is cleared, including the one that had none.
    EXPECT_EQ(plain_passwords(locked, tree), (std::vector<std::string>{"<none>", "<none>", "<none>"}));
    EXPECT_EQ(*load_connections(connections_file()).value(), tree);
    // Only the passwords go; the connections and their order stay.
    EXPECT_EQ(tree.connections[0].name, "web");
}

TEST_F(Flows, ResetFailures) {
    Vault v;
    Folder tree = make_tree(v);
    std::string status;
    ASSERT_TRUE(enable(v, tree, kGood.view(), kGood.view()).ok());
    const Folder enabled = tree;
    // The parameters are kept so vault.toml can be written again later.
    const auto params = *load_vault_params(files().vault).value();

    // vault.toml cannot be deleted: still locked, and the tree keeps its
    // values, which the right master password can still read.
    fs::remove(files().vault);
    fs::create_directory(files().vault);
    { std::ofstream(files().vault / "keep") << "x"; }
    Vault locked(params);
    status = reset_status(reset_master_password(locked, tree, files()));
    // Reset deletes vault.toml first, so when that fails the vault stays locked and the tree is
    // untouched.
    EXPECT_EQ(status.rfind("Сброс не удался: удаление " + files().vault.string() + ": ", 0), 0u) << status;
    EXPECT_TRUE(locked.locked());
    EXPECT_EQ(tree, enabled);
    fs::remove_all(files().vault);

    // The connections file cannot be written: the vault file is gone and the
    // passwords are dropped in memory; the failure is reported.
    ASSERT_TRUE(replace_file(files().vault, serialize_vault_params(params)).ok());
    fs::create_directory(temp_sibling(connections_file()));
    status = reset_status(reset_master_password(locked, tree, files()));
    EXPECT_EQ(status.rfind("Сброс не удался: запись " + connections_file().string() + ": ", 0), 0u) << status;
    // Here vault.toml is already gone and the tree is cleared in memory, so master mode is off
    // even though the connections save failed.
    EXPECT_FALSE(locked.master_password());
    EXPECT_FALSE(fs::exists(files().vault));
    EXPECT_TRUE(tree.connections[0].password_enc.empty());
}

}  // namespace
}  // namespace varnolt
