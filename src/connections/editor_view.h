// Drawing the connection editor form in the central panel. The buttons and
// the file dialog only report what was pressed; the caller saves, connects
// and opens the dialog.
#pragma once

#include "config/connections.h"
#include "connections/editor.h"

namespace varnolt {

struct EditorOutcome {
    bool save = false;
    bool connect = false;
    bool browse_key = false;
};

inline constexpr const char* kEditorPlaceholder = "Выбери подключение слева или создай новое: правый клик по папке.";
inline constexpr const char* kKeyDialogTitle = "Выбери файл приватного ключа";

// The form when the editor holds a working copy, else the placeholder label.
EditorOutcome draw_editor(ConnectionEditor& editor, const Folder& tree);

}  // namespace varnolt
