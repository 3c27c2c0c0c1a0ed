// The connection-manager view: tree actions, the editor and its saving.
#include <imgui.h>

#include "app/app.h"
#include "base/file.h"
#include "base/secret_input.h"
#include "connections/editor_view.h"
#include "platform/dialogs.h"
#include "platform/platform.h"

namespace varnolt {

// The status line is replaced by the result of every save, success or failure.
void App::save_tree() { status = tree_save_status(write_tree(tree)); }

void App::apply_action(const TreeAction& action) {
    TreeEffects fx = apply_tree_action(tree, TreeUi{editor, folder_rename}, action);
    // Saving comes first; then the manager is shown by clearing the active tab, and a requested
    // connection opens its tab last.
    if (fx.save) save_tree();
    if (fx.show_manager) active_tab.reset();
    if (fx.connect) open_tab(*fx.connect);
}

void App::draw_manager_view(std::vector<TreeAction>&) {
    const EditorOutcome out = draw_editor(editor, tree);
    if (out.browse_key) browse_key_file();
    if (out.save || out.connect) save_editor(out.connect);
}

void App::save_editor(bool connect) {
    // Passwords typed in the editor are encrypted through the vault before they reach the tree.
    const EncryptPassword encrypt = [this](const Secret& plain) { return encrypt_password(vault, plain.view()); };
    const EditorSaveResult r = apply_editor_save(editor, tree, encrypt);
    // When the save did not run, status and the typed secret stay as they were.
    if (!r.ran) return;
    if (r.password_error) status = *r.password_error;
    forget_secret_input();  // the typed password is in the tree now, encrypted
    const Status saved = write_tree(tree);
    status = editor_save_status(r, saved);
    // Connecting after a save goes through apply_action with the editor's selection, the same way
    // as a Connect from the tree.
    if (connect && editor.selection)
        apply_action(tree_action::Connect{editor.selection->path, editor.selection->index});
}

void App::browse_key_file() {
    // With no working copy there is no key_path to fill in.
    if (!editor.working) return;
    platform::FileDialog d;
    d.title = kKeyDialogTitle;
    d.start_folder = key_dialog_start_folder(editor.working->key_path, platform::profile_folder());
    if (std::optional<std::filesystem::path> picked = platform::open_file_dialog(d))
        editor.working->key_path = display_path(*picked);
}

}  // namespace varnolt
