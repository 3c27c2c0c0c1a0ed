/*
 * Finds folders and connections in the saved tree by index path and applies the sidebar's queued
 * TreeActions to it. Each action first resolves its path and index against the current tree and
 * does nothing when they no longer resolve, since earlier actions in the same queue may have moved
 * or deleted what it names. Changes to the tree set TreeEffects::save. Actions that load a
 * connection into the editor also set show_manager, and Connect hands back a copy to open. The
 * editor and the open rename are reached through the references in TreeUi, so changes made to them
 * remain after the call.
 */
#include "connections/tree.h"

#include <type_traits>

namespace varnolt {

namespace ta = tree_action;

// Walks the path one child index at a time from the root. An empty path yields the root itself,
// and any index past the end of its level yields null, e.g. {0, 3} when folder 0 has only two
// subfolders.
const Folder* find_folder(const Folder& root, const TreePath& path) {
    const Folder* f = &root;
    for (std::size_t i : path) {
        if (i >= f->folders.size()) return nullptr;
        f = &f->folders[i];
    }
    return f;
}

// The mutable overload reuses the const walk; the pointer it casts back points into the non-const
// root passed in.
Folder* find_folder(Folder& root, const TreePath& path) {
    return const_cast<Folder*>(find_folder(static_cast<const Folder&>(root), path));
}

const Connection* find_connection(const Folder& root, const TreePath& path, std::size_t index) {
    const Folder* f = find_folder(root, path);
    if (!f || index >= f->connections.size()) return nullptr;
    return &f->connections[index];
}

Connection* find_connection(Folder& root, const TreePath& path, std::size_t index) {
    return const_cast<Connection*>(find_connection(static_cast<const Folder&>(root), path, index));
}

namespace {

// Loads a copy of the connection into the editor and marks it selected. The password field is
// released and the forget flag cleared first, so nothing entered for the previously shown
// connection carries over. A stale position leaves the editor untouched.
void select(Folder& tree, TreeUi ui, TreeEffects& fx, const TreePath& path, std::size_t index) {
    const Connection* c = find_connection(tree, path, index);
    if (!c) return;
    ui.editor.password.release();
    ui.editor.forget_password = false;
    ui.editor.working = *c;
    ui.editor.selection = EditorSelection{path, index};
    fx.show_manager = true;
}

}  // namespace

TreeEffects apply_tree_action(Folder& tree, TreeUi ui, const TreeAction& action) {
    TreeEffects fx;
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, ta::NewFolder>) {
                Folder* f = find_folder(tree, a.path);
                if (!f) return;
                // New folders and connections are appended, so existing paths and indices in the
                // same folder stay valid.
                f->folders.push_back(Folder{std::string(kNewFolderName), {}, {}});
                fx.save = true;
            } else if constexpr (std::is_same_v<A, ta::NewConnection>) {
                Folder* f = find_folder(tree, a.path);
                if (!f) return;
                Connection c;
                c.name = kNewConnectionName;
                c.port = 22;
                f->connections.push_back(std::move(c));
                fx.save = true;
                // The new connection is last in the folder, hence size() - 1.
                select(tree, ui, fx, a.path, f->connections.size() - 1);
            } else if constexpr (std::is_same_v<A, ta::DeleteFolder>) {
                // The root has the empty path and cannot be deleted.
                if (a.path.empty()) return;
                TreePath parent_path(a.path.begin(), a.path.end() - 1);
                Folder* parent = find_folder(tree, parent_path);
                if (!parent || a.path.back() >= parent->folders.size()) return;
                parent->folders.erase(parent->folders.begin() + static_cast<std::ptrdiff_t>(a.path.back()));
                // The editor is closed whatever it showed, because its selection may lie inside
                // the removed folder or in one whose path has shifted.
                ui.editor.close();
                // Folder paths after the deleted one have shifted: an open
                // rename would otherwise land on a different folder.
                ui.folder_rename.reset();
                fx.save = true;
            } else if constexpr (std::is_same_v<A, ta::DeleteConnection>) {
                Folder* f = find_folder(tree, a.path);
                if (!f || a.index >= f->connections.size()) return;
                f->connections.erase(f->connections.begin() + static_cast<std::ptrdiff_t>(a.index));
                // Indices after the erased one shift down by one, so the editor is closed rather
                // than its selection adjusted.
                ui.editor.close();
                fx.save = true;
            } else if constexpr (std::is_same_v<A, ta::RenameFolder>) {
                const Folder* f = find_folder(tree, a.path);
                if (!f) return;
                // Only opens the rename window with the current name; nothing changes or is saved
                // until apply_folder_rename.
                ui.folder_rename = FolderRename{a.path, f->name};
            } else if constexpr (std::is_same_v<A, ta::SelectConnection>) {
                select(tree, ui, fx, a.path, a.index);
            } else if constexpr (std::is_same_v<A, ta::Connect>) {
                const Connection* c = find_connection(tree, a.path, a.index);
                // Connect leaves the tree as it is; the returned copy stays valid after later
                // actions alter the tree.
                if (c) fx.connect = *c;
            } else if constexpr (std::is_same_v<A, ta::DuplicateConnection>) {
                Folder* f = find_folder(tree, a.path);
                if (!f || a.index >= f->connections.size()) return;
                Connection copy = f->connections[a.index];
                copy.name += " (копия)";
                f->connections.insert(f->connections.begin() + static_cast<std::ptrdiff_t>(a.index + 1),
                                      std::move(copy));
                // Keep the editor on the connection it shows.
                auto& sel = ui.editor.selection;
                // Example: with the editor on index 3 and index 1 duplicated, the copy lands at 2
                // and the selection moves to 4. A selection on index 1 itself stays where it is,
                // since the original keeps its place.
                if (sel && sel->path == a.path && sel->index > a.index) ++sel->index;
                fx.save = true;
            } else if constexpr (std::is_same_v<A, ta::MoveConnection>) {
                // Equal paths would only move the connection to the end of its own folder, so they
                // are ignored.
                if (a.source == a.destination) return;
                Folder* src = find_folder(tree, a.source);
                if (!src || a.index >= src->connections.size()) return;
                Connection c = std::move(src->connections[a.index]);
                src->connections.erase(src->connections.begin() + static_cast<std::ptrdiff_t>(a.index));
                // Removing a connection moves no folder, so `src` stays valid.
                if (Folder* dst = find_folder(tree, a.destination)) {
                    dst->connections.push_back(std::move(c));
                } else {
                    // A destination that no longer resolves puts the connection back at its old
                    // index, leaving the tree as it was; the editor is still closed and save still
                    // set.
                    src->connections.insert(src->connections.begin() + static_cast<std::ptrdiff_t>(a.index),
                                            std::move(c));
                }
                ui.editor.close();
                fx.save = true;
            }
        },
        action);
    return fx;
}

std::string tree_save_status(const Status& saved) {
    // A Status tests true on success; otherwise the message carries the full error chain.
    if (saved) return {};
    return "Не удалось сохранить: " + saved.error().chain();
}

}  // namespace varnolt
