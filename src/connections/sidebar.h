// The connection sidebar: search field, the folder tree or the search hits,
// context menus, drag and drop of connections onto folder headers, and the
// folder-rename window. Drawing only queues TreeActions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/connections.h"
#include "connections/editor.h"
#include "connections/tree.h"

namespace varnolt {

// Draws the sidebar's content into the current window (the "tree" panel).
void draw_sidebar(const Folder& tree, std::string& search, const ConnectionEditor& editor,
                  std::vector<TreeAction>& actions);

enum class RenameOutcome { Open, Ok, Cancel };

// The "Переименовать папку" window.
RenameOutcome draw_rename_window(FolderRename& rename);

// "OK" of the rename window: renames the folder when the path still
// resolves; returns whether it did. The caller saves either way.
bool apply_folder_rename(Folder& tree, const FolderRename& rename);

// Drag-and-drop payload type of a dragged connection row.
inline constexpr const char* kConnectionPayload = "VARNOLT_CONNECTION";

}  // namespace varnolt
