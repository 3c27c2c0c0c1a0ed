// The connection editor's state and its save logic: a working copy of one
// saved connection, the typed password (a wiping buffer) and the
// forget-password flag. Saving encrypts a typed password through the vault,
// stores the record back at its selection and carries a rename over to every
// `jump` that named the old name.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "config/connections.h"

namespace varnolt {

struct EditorSelection {
    std::vector<std::size_t> path;  // TreePath of the folder
    std::size_t index = 0;
    friend bool operator==(const EditorSelection&, const EditorSelection&) = default;
};

struct ConnectionEditor {
    std::optional<EditorSelection> selection;
    std::optional<Connection> working;
    Secret password;
    bool forget_password = false;

    bool is_open() const { return working.has_value(); }
    void close() {
        selection.reset();
        working.reset();
    }
};

// Turns a typed password into the stored text (the vault's encrypt).
using EncryptPassword = std::function<Result<std::string>(const Secret&)>;

struct EditorSaveResult {
    bool ran = false;                           // false when there was no selection: nothing happened
    std::optional<std::string> password_error;  // "Пароль не сохранён: ..."
};

// Steps 1 to 5 of saving: decide password_enc, wipe the typed password,
// refresh the working copy and store it at the selection when that still
// resolves (propagating a rename to `jump` fields). The caller then writes
// the file and sets the status line with editor_save_status().
EditorSaveResult apply_editor_save(ConnectionEditor& editor, Folder& tree, const EncryptPassword& encrypt);

// Sets `jump` to `new_name` in every connection whose `jump` is exactly
// `old_name`. An old name that is empty or blank is never propagated: such a
// `jump` means a direct connection, not a host of that name.
void rename_jump_references(Folder& tree, const std::string& old_name, const std::string& new_name);

// The status line after the file write: the password error stays over a
// successful save; a failed write reports "Не удалось сохранить: ...".
std::string editor_save_status(const EditorSaveResult& result, const Status& saved);

// Jump-host choices for the drop-down: every connection name, depth first
// (own connections before subfolders), except `current_name`; equal names kept.
std::vector<std::string> jump_choices(const Folder& tree, const std::string& current_name);

// One row of the "Пересылка портов" section: the kind, the rest of the row
// as typed, and what is wrong with it (or a warning) for the text beside it.
struct ForwardRow {
    char kind = 'L';    // 'L', 'R' or 'D'
    std::string rest;   // "[адрес:]порт:хост:порт", or "[адрес:]порт" for D
    std::string error;  // empty when the row parses
    std::string warning;
};
ForwardRow forward_row(const std::string& stored);
// The stored text of a row: "{kind} {rest}".
std::string forward_row_text(char kind, std::string_view rest);
inline constexpr const char* kEveryAddressWarning = "слушает на всех адресах: порт открыт для сети";

// Where the key-file dialog starts: the folder part of the trimmed key path
// when it exists, else the profile's .ssh folder when it exists, else none.
std::optional<std::filesystem::path> key_dialog_start_folder(std::string_view key_path,
                                                             const std::optional<std::filesystem::path>& profile);

}  // namespace varnolt
