/*
 * Carries out the three mode switches of the vault on a copy of the connection tree, so the
 * caller's tree is replaced only after the files are written. A private walk visits connections in
 * one fixed order, and for_each_saved_password uses it to run a step per stored password, stopping
 * at the first error. Enable decrypts every password before touching a file, then writes
 * vault.toml, hands the new key to the Vault and re-encrypts; disable re-protects and saves the
 * tree before deleting vault.toml; reset deletes vault.toml before clearing anything.
 */
#include "vault/flows.h"

#include <vector>

#include "base/file.h"
#include "config/data_files.h"
#include "platform/random.h"
#include "vault/vault_crypto.h"

namespace varnolt {

namespace vc = vault_crypto;
namespace fs = std::filesystem;

namespace {

// Tree order: a folder's subfolders first, then its connections, as in
// connections.toml. Every pass over the passwords uses this one walk.
template <class F>
void for_each_connection(Folder& folder, F&& f) {
    for (Folder& sub : folder.folders) for_each_connection(sub, f);
    for (Connection& c : folder.connections) f(c);
}

// Skips connections with no saved password and stops calling f after the first failure, whose
// Status it returns. Example: a folder whose subfolder B holds saved b1, followed by its own saved
// a1 and empty a2, calls f on b1, then a1, and never on a2.
template <class F>
Status for_each_saved_password(Folder& folder, F&& f) {
    Status result;
    for_each_connection(folder, [&](Connection& c) {
        if (result.ok() && !c.password_enc.empty()) result = f(c);
    });
    return result;
}

Status write_file(const fs::path& file, std::string_view content) {
    auto r = replace_file(file, content);
    if (!r) return r.take_error().wrap("запись " + display_path(file));
    return {};
}

Status remove_vault_file(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);  // a missing file is not an error
    if (ec) return os_error(ec).wrap("удаление " + display_path(file));
    return {};
}

}  // namespace

VaultFiles VaultFiles::in(const fs::path& data_dir) {
    const DataFiles files{data_dir};
    return {files.vault(), save_tree_to(files.connections())};
}

SaveTree save_tree_to(fs::path file) {
    return [file = std::move(file)](const Folder& tree) -> Status {
        auto r = save_connections(file, tree);
        if (!r) return r.take_error().wrap("запись " + display_path(file));
        return {};
    };
}

Status enable_master_password(Vault& vault, Folder& tree, const VaultFiles& files, const Secret& password_text,
                              const Secret& repeat_text, const Argon2Cost& cost) {
    const Secret password = password_text.clone();
    const Secret repeat = repeat_text.clone();
    if (!(password == repeat)) return Error("Пароли не совпадают");

    // Every plaintext is collected first, so if any stored value cannot be decrypted (a locked
    // vault, damaged text) nothing has been written yet.
    Folder copy = tree;
    std::vector<Secret> plain;
    auto read = for_each_saved_password(copy, [&](Connection& c) -> Status {
        auto p = vault.decrypt_password(c.password_enc);
        if (!p) return p.take_error();
        plain.push_back(std::move(p).value());
        return {};
    });
    if (!read) return read.take_error().wrap("не удалось прочитать сохранённый пароль, мастер-пароль не включён");

    // Counts characters, not bytes: a six-letter Cyrillic word is twelve bytes but counts as six.
    if (vc::count_chars(password.view()) < kMinMasterPasswordChars)
        return Error("мастер-пароль слишком короткий (минимум 10 символов; лучше фраза из нескольких слов)");

    unsigned char salt[vc::kSaltSize];
    VARNOLT_TRY(platform::fill_random(salt, sizeof salt));
    VaultParams params{cost.m_cost_kib,
                       cost.t_cost,
                       cost.p_cost,
                       vc::base64_encode(std::string_view(reinterpret_cast<const char*>(salt), sizeof salt)),
                       {}};
    auto key = vc::derive_key(password.view(), params);
    if (!key) return key.take_error();
    auto verifier = vc::make_verifier(*key);
    if (!verifier) return verifier.take_error();
    params.verifier = std::move(verifier).value();

    // vault.toml goes first; if the tree save below fails, connections.toml still holds the old
    // protected values, which stay readable because each value's prefix picks how it is opened.
    VARNOLT_TRY(write_file(files.vault, serialize_vault_params(params)));
    vault.set_master(std::move(params), std::move(key).value());

    // The second walk visits saved passwords in the same order as the first, so plain[next]
    // belongs to the connection being visited.
    std::size_t next = 0;
    VARNOLT_TRY(for_each_saved_password(copy, [&](Connection& c) -> Status {
        Secret p = std::move(plain[next++]);  // wiped when this pass moves on
        auto enc = vault.encrypt_password(p.view());
        if (!enc) return enc.take_error();
        c.password_enc = std::move(enc).value();
        return {};
    }));
    VARNOLT_TRY(files.save_tree(copy));
    tree = std::move(copy);
    return {};
}

Status disable_master_password(Vault& vault, Folder& tree, const VaultFiles& files) {
    // The tree is saved before vault.toml is removed, so a failed removal leaves protected values
    // on disk while the Vault is still in master mode, and those values stay readable by their
    // prefix.
    Folder copy = tree;
    VARNOLT_TRY(for_each_saved_password(copy, [&](Connection& c) -> Status {
        auto p = vault.decrypt_password(c.password_enc);
        if (!p) return p.take_error();
        auto enc = protect_password(p->view());
        if (!enc) return enc.take_error();
        c.password_enc = std::move(enc).value();
        return {};
    }));
    VARNOLT_TRY(files.save_tree(copy));
    tree = std::move(copy);
    VARNOLT_TRY(remove_vault_file(files.vault));
    vault.set_data_protection();
    return {};
}

Status reset_master_password(Vault& vault, Folder& tree, const VaultFiles& files) {
    // The tree is cleared only once vault.toml is gone: while the vault
    // stays locked the stored passwords are still recoverable.
    Folder cleared = tree;
    for_each_connection(cleared, [](Connection& c) { c.password_enc.clear(); });
    VARNOLT_TRY(remove_vault_file(files.vault));
    vault.set_data_protection();
    tree = std::move(cleared);
    // A failed save is returned after memory already holds the cleared tree and the Vault is in
    // data-protection mode.
    return files.save_tree(tree);
}

}  // namespace varnolt
