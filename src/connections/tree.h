// Positions in the saved-connection tree and the deferred tree operations of
// the sidebar. The sidebar never changes the tree while drawing; it queues
// TreeActions that are applied after the panels, in queue order. Applying an
// action is a pure function over the tree and the editor/rename state; what
// it asks of the caller (save the file, show the manager view, open a tab)
// comes back as TreeEffects.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/connections.h"
#include "connections/editor.h"

namespace varnolt {

// Child-folder indices from the root downwards; empty = the root.
using TreePath = std::vector<std::size_t>;

struct FolderRename {
    TreePath path;
    std::string name;
};

namespace tree_action {
struct NewFolder {
    TreePath path;
};
struct NewConnection {
    TreePath path;
};
struct DeleteFolder {
    TreePath path;
};
struct DeleteConnection {
    TreePath path;
    std::size_t index = 0;
};
struct RenameFolder {
    TreePath path;
};
struct SelectConnection {
    TreePath path;
    std::size_t index = 0;
};
struct Connect {
    TreePath path;
    std::size_t index = 0;
};
struct DuplicateConnection {
    TreePath path;
    std::size_t index = 0;
};
struct MoveConnection {
    TreePath source;
    std::size_t index = 0;
    TreePath destination;
};
}  // namespace tree_action

using TreeAction = std::variant<tree_action::NewFolder, tree_action::NewConnection, tree_action::DeleteFolder,
                                tree_action::DeleteConnection, tree_action::RenameFolder, tree_action::SelectConnection,
                                tree_action::Connect, tree_action::DuplicateConnection, tree_action::MoveConnection>;

// The folder at `path`, or null when the path no longer resolves.
Folder* find_folder(Folder& root, const TreePath& path);
const Folder* find_folder(const Folder& root, const TreePath& path);
Connection* find_connection(Folder& root, const TreePath& path, std::size_t index);
const Connection* find_connection(const Folder& root, const TreePath& path, std::size_t index);

// The state an action works on besides the tree.
struct TreeUi {
    ConnectionEditor& editor;
    std::optional<FolderRename>& folder_rename;
};

struct TreeEffects {
    bool save = false;                  // write connections.toml
    bool show_manager = false;          // the connection-manager view becomes active
    std::optional<Connection> connect;  // open a tab for this copy
};

TreeEffects apply_tree_action(Folder& tree, TreeUi ui, const TreeAction& action);

// The message for the status line after a save of the tree: empty on success.
std::string tree_save_status(const Status& saved);

}  // namespace varnolt
