// The SFTP panel of a session tab: one remote folder as a list, its
// selection, the dialogs and the transfer list at its bottom.
//
// Drawing only collects what the user did (PanelOutcome); resolve() applies
// it to the state afterwards and gives the commands to send, and
// apply_event() applies the worker's events. Both are plain functions of the
// state, tested without a window. Native dialogs and the clipboard are
// reached through PanelServices, which tests replace.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ssh/session.h"

namespace varnolt::sftp_ui {

// ---- State ---------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The progress reports of a transfer as they arrived, for its speed.
struct TransferRate {
    std::optional<Clock::time_point> started;  // the first report
    std::optional<Clock::time_point> ended;    // its end
    // (arrival, bytes done) of the last few seconds, oldest first.
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
};

// One row of the transfer list.
struct Transfer {
    // Queued: sent, not reported on yet (its worker is planning or has not
    // started). Cancelled: stopped on the user's word.
    enum class State { Queued, Running, Succeeded, Failed, Cancelled };
    State state = State::Running;
    std::string message;  // success message or error text; empty while running
    std::string label;
    std::uint64_t id = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool cancel_requested = false;
    TransferRate rate;
    bool active() const { return state == State::Queued || state == State::Running; }
};

// Dialogs and questions keep the folder they were opened for: the user may
// go on browsing while one is open, and its answer still acts there.
struct RenameDialog {
    std::string folder;
    std::string old_name;
    std::string text;
    bool focus = true;  // the field takes the keyboard focus when it opens
};

struct NewFolderDialog {
    std::string folder;
    std::string text;
    bool focus = true;
};

struct DeleteConfirmation {
    std::vector<SftpCommand::DeleteItem> items;  // full paths
};
struct OverwriteConfirmation {
    std::vector<std::filesystem::path> paths;
    std::string remote_dir;          // where they go
    std::vector<std::string> names;  // the entries of remote_dir they would replace
    bool replaces_whole = true;      // the server can rename over them (else they are truncated and written)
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
    // Whether the server can replace a file whole (from the last listing).
    bool replaces_whole = true;
    // The session has ended: nothing more can be sent.
    bool session_closed = false;
    // The shell's folder as the terminal knows it (its reports, else its
    // prompt line), set by the App; `terminal_serial` changes with it.
    std::string terminal_folder;
    std::uint64_t terminal_serial = 0;
    std::uint64_t followed_serial = 0;  // the terminal folder last gone to
    bool follow_terminal = false;       // "Следовать за терминалом"
    // Set while the panel is hidden: the next frame that shows it goes to
    // the terminal's folder.
    bool just_shown = true;
};

// A fresh panel: the download folder is the user's downloads folder, else
// the profile folder, else empty.
SftpPanel make_panel(bool shown = false);

// ---- What the user did in one frame ---------------------------------------------------

enum class ToolbarButton { Up, Refresh, UploadFiles, UploadFolder, Download, NewFolder, Delete, TerminalFolder };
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
    bool clear_finished = false;          // "Очистить завершённые"
    bool hide_status = false;             // "Скрыть"
    std::vector<std::uint64_t> cancels;   // "✖" on a running or queued transfer
    std::optional<bool> follow_terminal;  // "Следовать за терминалом" changed to this

    // Whether the user did anything this frame. What it opens or closes (a
    // dialog, the context menu) shows in the next frames, which run only on
    // input unless asked for.
    bool acted() const {
        return button || path_entered || !clicks.empty() || menu || !dropped.empty() ||
               confirmation != DialogResult::Open || rename != DialogResult::Open || new_folder != DialogResult::Open ||
               clear_finished || hide_status || !cancels.empty() || follow_terminal;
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

// Applies one event of the worker, arrived at `now`; a Refresh gives the
// List to send.
std::optional<SftpCommand> apply_event(SftpPanel& panel, SftpEvent event, Clock::time_point now = Clock::now());

// The session has ended: a listing in progress and the transfers not yet
// started end with a message, and later commands are not sent.
void session_ended(SftpPanel& panel);
// A command the session's queue no longer takes: the panel says so.
void command_lost(SftpPanel& panel, const SftpCommand& command);
// What the panel shows for a command made after the session ended.
inline constexpr const char* kSessionClosed = "Соединение закрыто: нажми R в терминале, чтобы переподключиться";

// The shell's folder from its prompt line in the common
// "user@host:path$ " / "user@host:path# " form (path "~..." or "/..."),
// whatever follows the prompt; none for any other line.
std::optional<std::string> folder_from_prompt(std::string_view line);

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

// A remote name or a server's text as it is safe to draw: control
// characters (C0, DEL, C1) escaped as \n, \r, \t or \xNN (\u0085 for C1)
// and bytes that are not UTF-8 as \xNN; at most `max_bytes` of the result,
// cut with "…".
std::string display_text(std::string_view text, std::size_t max_bytes = 4096);
// The longest start of `text` (cut at a character boundary, "…" added) whose
// width by `measure` is at most `width`; the whole text when it fits.
std::string fit_text(const std::string& text, float width, const std::function<float(std::string_view)>& measure);

// ---- Transfer rows (transfers_logic.cpp) ------------------------------------------

// Gives a Download or Upload about to be sent its id and a queued row.
void track_transfer(SftpPanel& panel, SftpCommand& command);
// A progress report of `id` arrived at `now`.
void transfer_progress(SftpPanel& panel, const SftpEvent::Progress& progress, Clock::time_point now);
// Its end arrived at `now`.
void transfer_done(SftpPanel& panel, SftpEvent::TransferDone done, Clock::time_point now);

// The speed of a transfer over the last few seconds, in bytes per second;
// none before a second of reports.
std::optional<double> current_speed(const Transfer& t);
// "12.4 МБ/с, осталось 0:42" while running (empty before the speed is
// known; without the time left while nothing moves).
std::string rate_text(const Transfer& t);
// The average speed of a finished transfer, "12.4 МБ/с"; empty when it
// took no measurable time.
std::string average_text(const Transfer& t);
// The line of a finished transfer: "✔ {label}: {message}" (with the average
// speed of a success), "✖ ..." for failed and cancelled ones; a transfer
// without a name shows a placeholder.
std::string finished_line(const Transfer& t);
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
