/*
 * Holds the save logic and the helpers behind the connection editor form. apply_editor_save copies
 * the working copy, then sets its stored password from the typed Secret or the forget flag. It
 * also drops blank forward rows and writes the record back into the tree at the editor's
 * selection. When the name changed, the new name is carried into every `jump` that named the old
 * one. The other functions feed the form: jump-host names from a depth-first walk, the split of
 * one forward row into kind, rest and note, and the starting folder of the key-file dialog.
 */
#include "connections/editor.h"

#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "config/connections_forward.h"
#include "connections/tree.h"

namespace varnolt {

namespace {

// Recurses into every subfolder, so references anywhere in the tree are renamed, not only those in
// the edited connection's folder.
void rename_in(Folder& f, const std::string& old_name, const std::string& new_name) {
    for (Connection& c : f.connections)
        if (c.jump == old_name) c.jump = new_name;
    for (Folder& sub : f.folders) rename_in(sub, old_name, new_name);
}

// Own connections are pushed before subfolders are entered, which gives the drop-down its
// depth-first order. Only names exactly equal to `except` are skipped, so other duplicates stay.
void collect_names(const Folder& f, const std::string& except, std::vector<std::string>& out) {
    for (const Connection& c : f.connections)
        if (c.name != except) out.push_back(c.name);
    for (const Folder& sub : f.folders) collect_names(sub, except, out);
}

}  // namespace

void rename_jump_references(Folder& tree, const std::string& old_name, const std::string& new_name) {
    if (trim(old_name).empty()) return;
    rename_in(tree, old_name, new_name);
}

EditorSaveResult apply_editor_save(ConnectionEditor& editor, Folder& tree, const EncryptPassword& encrypt) {
    EditorSaveResult res;
    if (!editor.selection || !editor.working) return res;
    res.ran = true;

    Connection updated = *editor.working;
    // A typed password takes precedence over the forget flag. If encryption fails, the previous
    // password_enc is kept and the rest of the save still goes ahead with the error recorded.
    if (!editor.password.empty()) {
        Result<std::string> enc = encrypt(editor.password);
        if (enc)
            updated.password_enc = std::move(*enc);
        else
            res.password_error = "Пароль не сохранён: " + enc.error().chain();
    } else if (editor.forget_password) {
        updated.password_enc.clear();
    }
    // Rows left empty are dropped; a row with an error is kept as typed,
    // so nothing the user wrote is lost (a session skips it with a notice).
    std::erase_if(updated.forwards, [](const std::string& row) { return trim(row).size() <= 1; });
    // The typed password is released right after the encryption attempt, whatever its result, and
    // the forget flag is reset, so neither carries over to the next save.
    editor.password.release();
    editor.forget_password = false;
    editor.working = updated;

    // If the selection no longer resolves, the tree is left unchanged, but the editor's working
    // copy still shows the saved fields.
    if (Connection* stored = find_connection(tree, editor.selection->path, editor.selection->index)) {
        const std::string old_name = stored->name;
        *stored = updated;
        if (old_name != updated.name) {
            rename_jump_references(tree, old_name, updated.name);
            // The rename pass also covered the stored record itself, so the working copy is
            // refreshed from it.
            editor.working = *stored;  // its own `jump` may have named the old name
        }
    }
    return res;
}

std::string editor_save_status(const EditorSaveResult& result, const Status& saved) {
    if (!saved) return tree_save_status(saved);
    return result.password_error.value_or(std::string());
}

std::vector<std::string> jump_choices(const Folder& tree, const std::string& current_name) {
    std::vector<std::string> out;
    collect_names(tree, current_name, out);
    return out;
}

ForwardRow forward_row(const std::string& stored) {
    ForwardRow row;
    const std::string_view text = trim(stored);
    if (!text.empty()) {
        // Clearing bit 0x20 upper-cases an ASCII letter, so "l 8080:db:5432" gets kind 'L'. Any
        // other first character keeps the default 'L' and the whole trimmed text as the rest.
        const char k = static_cast<char>(text[0] & ~0x20);
        if (k == 'L' || k == 'R' || k == 'D') {
            row.kind = k;
            row.rest = std::string(trim(text.substr(1)));
        } else {
            row.rest = std::string(text);
        }
    }
    if (row.rest.empty()) return row;  // a fresh row: nothing to say yet
    // The whole stored string, kind letter included, goes to parse_forward. A parse error becomes
    // the row's error text; a valid row that listens on every address gets the warning instead.
    auto spec = parse_forward(stored);
    if (!spec)
        row.error = spec.error().chain();
    else if (listens_everywhere(*spec))
        row.warning = kEveryAddressWarning;
    return row;
}

std::string forward_row_text(char kind, std::string_view rest) { return std::string(1, kind) + " " + std::string(rest); }

std::optional<std::filesystem::path> key_dialog_start_folder(std::string_view key_path,
                                                             const std::optional<std::filesystem::path>& profile) {
    std::error_code ec;
    const std::filesystem::path key = path_from_utf8(trim(key_path));
    const std::filesystem::path parent = key.parent_path();
    // Filesystem errors go into `ec` and count as "not a directory", so a missing or unreadable
    // folder falls through to the next choice without throwing.
    if (!parent.empty() && std::filesystem::is_directory(parent, ec)) return parent;
    if (profile) {
        std::filesystem::path ssh = *profile / ".ssh";
        if (std::filesystem::is_directory(ssh, ec)) return ssh;
    }
    return std::nullopt;
}

}  // namespace varnolt
