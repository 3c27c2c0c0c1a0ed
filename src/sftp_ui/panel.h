// The SFTP panel of a session tab: one remote folder as a list, its
// selection, the dialogs and the transfer list at its bottom.
//
// Drawing only collects what the user did (PanelOutcome); resolve() applies
// it to the state afterwards and gives the commands to send, and
// apply_event() applies the worker's events. Both are plain functions of the
// state, tested without a window. Native dialogs and the clipboard are
// reached through PanelServices, which tests replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ssh/session.h"

namespace varnolt::sftp_ui {

// ---- State ---------------------------------------------------------------------

// One row of the transfer list.
struct Transfer {
    enum class State { Running, Succeeded, Failed };
    State state = State::Running;
    std::string message;  // success message or error text; empty while running
    std::string label;
    std::uint64_t id = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    friend bool operator==(const Transfer&, const Transfer&) = default;
};

struct RenameDialog {
    std::string old_name;
    std::string text;
    bool focus = true;  // the field takes the keyboard focus when it opens
};

struct NewFolderDialog {
    std::string text;
    bool focus = true;
};

struct DeleteConfirmation {
    std::vector<SftpCommand::DeleteItem> items;
};
struct OverwriteConfirmation {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> names;  // the current entries they would replace
};
using Confirmation = std::variant<DeleteConfirmation, OverwriteConfirmation>;

struct SftpPanel {
    std::optional<std::size_t> anchor;  // index into entries: the start of a Shift range
    std::string current_folder;         // empty until the first listing
    std::string path_text;
    std::vector<RemoteEntry> entries;  // sorted: folders first, then by lower-case name
    std::vector<Transfer> transfers;
    std::string status;
    std::filesystem::path download_folder;
    std::optional<RenameDialog> rename;
    std::optional<NewFolderDialog> new_folder;
    std::optional<Confirmation> confirmation;
    std::set<std::string> selection;  // entry names, in byte order
    bool shown = false;
    bool first_listing_requested = false;
    bool loading = false;
};

// A fresh panel: the download folder is the user's downloads folder, else
// the profile folder, else empty.
SftpPanel make_panel(bool shown = false);

// ---- What the user did in one frame ---------------------------------------------------

enum class ToolbarButton { Up, Refresh, UploadFiles, UploadFolder, Download, NewFolder, Delete };
enum class MenuChoice { Download, DownloadTo, Rename, CopyPath, Delete };

struct RowClick {
    enum class Kind { Primary, Secondary, Double };
    std::optional<std::size_t> row;  // index into entries; none = the parent row
    Kind kind = Kind::Primary;
    bool ctrl = false;
    bool shift = false;
};

enum class DialogResult { Open, Accept, Cancel };

struct PanelOutcome {
    std::optional<ToolbarButton> button;
    std::optional<std::string> path_entered;  // the path field, left with Enter
    std::vector<RowClick> clicks;
    std::optional<MenuChoice> menu;
    std::vector<std::filesystem::path> dropped;  // dropped on the window this frame
    DialogResult confirmation = DialogResult::Open;
    DialogResult rename = DialogResult::Open;
    DialogResult new_folder = DialogResult::Open;
    bool clear_finished = false;  // "Очистить завершённые"
    bool hide_status = false;     // "Скрыть"

    // Whether the user did anything this frame. What it opens or closes (a
    // dialog, the context menu) shows in the next frames, which run only on
    // input unless asked for.
    bool acted() const {
        return button || path_entered || !clicks.empty() || menu || !dropped.empty() ||
               confirmation != DialogResult::Open || rename != DialogResult::Open || new_folder != DialogResult::Open ||
               clear_finished || hide_status;
    }
};

// Native dialogs and the clipboard.
struct PanelServices {
    // Files chosen for upload (several at once); none when cancelled.
    std::function<std::vector<std::filesystem::path>()> pick_files;
    // A folder, with the dialog's title, starting in `start` when given;
    // none when cancelled.
    std::function<std::optional<std::filesystem::path>(const std::string& title,
                                                       const std::optional<std::filesystem::path>& start)>
        pick_folder;
    std::function<void(const std::string&)> set_clipboard;
};
// The platform's dialogs and ImGui's clipboard.
PanelServices native_services();

// ---- Logic -------------------------------------------------------------------------

// Applies one frame's outcome (after the panel was drawn); returns the
// commands to send, in order. The first call also asks for the first listing.
std::vector<SftpCommand> resolve(SftpPanel& panel, const PanelOutcome& outcome, const PanelServices& services);

// Applies one event of the worker; a Refresh gives the List to send.
std::optional<SftpCommand> apply_event(SftpPanel& panel, SftpEvent event);

// A List for `path`: sets loading and empties the status text.
SftpCommand list_command(SftpPanel& panel, std::string path);

// Sorts entries: folders first, then by the name in Unicode lower case,
// compared byte-wise; equal keys keep their order.
void sort_entries(std::vector<RemoteEntry>& entries);

// "{n} Б" below 1024, else one decimal and КБ, МБ, ГБ or ТБ.
std::string size_text(std::uint64_t bytes);
// The tooltip of an entry with permissions: "drwxr-xr-x  (755)".
std::string permissions_text(std::uint32_t mode, bool is_dir);
// A modification time in local time as "%Y-%m-%d %H:%M"; empty when it
// cannot be converted.
std::string time_text(std::uint32_t seconds);
// current folder joined with `name` (no second "/" after a trailing one).
std::string entry_path(const SftpPanel& panel, const std::string& name);

// ---- Drawing -------------------------------------------------------------------------

inline constexpr float kPanelWidth = 400.0f;
inline constexpr float kPanelMinWidth = 260.0f;

// Draws the panel's content in the current window (the tab view places it
// in "sftp_panel") and its dialogs; returns what the user did.
PanelOutcome draw_panel(SftpPanel& panel, const std::vector<std::string>& dropped_files);

// The transfer area ("sftp_transfers"), drawn while there is a transfer or
// a status text; records its button in `outcome`.
void draw_transfers(const SftpPanel& panel, PanelOutcome& outcome, float height);

}  // namespace varnolt::sftp_ui
