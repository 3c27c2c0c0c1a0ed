// The panel's state changes: events of the worker, and what the user did in
// one frame. No drawing here.
#include <utf8proc.h>

#include <algorithm>
#include <type_traits>

#include "platform/platform.h"
#include "sftp/names.h"
#include "sftp_ui/panel.h"

namespace varnolt::sftp_ui {
namespace {

std::string trimmed(const std::string& s) {
    // Only ASCII space, tab, CR and LF are removed, at both ends: "  a b\n" gives "a b", and an
    // all-blank string gives "".
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The name in Unicode lower case; bytes that are not UTF-8 stay as they are.
std::string lower_key(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
    std::size_t i = 0;
    while (i < name.size()) {
        utf8proc_int32_t cp = 0;
        // utf8proc_iterate returns the byte length of one code point, or a non-positive value for
        // bytes that are not valid UTF-8. Those are copied one byte at a time.
        const utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(name.size() - i), &cp);
        if (n <= 0) {
            out += name[i++];
            continue;
        }
        utf8proc_uint8_t buf[4];
        // The lower-case form may encode to a different number of bytes, so the key's length can
        // differ from the name's.
        const utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(m));
        i += static_cast<std::size_t>(n);
    }
    return out;
}

std::string file_name_of(const std::filesystem::path& path) {
    std::filesystem::path p = path;
    // A path ending in a separator has an empty filename, so its parent is used: "/tmp/dir/" gives
    // "dir". At the root the parent equals the path, so the whole path's text is used.
    if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
    return p.has_filename() ? sftp::local_name_text(p.filename()) : sftp::local_name_text(p);
}

// The selected entries in listing order.
std::vector<const RemoteEntry*> selected(const SftpPanel& panel) {
    // These pointers point into panel.entries and stay valid only until the entries are replaced.
    std::vector<const RemoteEntry*> out;
    for (const RemoteEntry& e : panel.entries)
        if (panel.selection.count(e.name)) out.push_back(&e);
    return out;
}

void download_selection(SftpPanel& panel, const std::filesystem::path& to, std::vector<SftpCommand>& out) {
    SftpCommand::Download d;
    // The whole selection goes into one Download command, each item marked as folder or file. With
    // nothing selected, no command is sent.
    for (const RemoteEntry* e : selected(panel)) d.items.push_back({entry_path(panel, e->name), e->is_dir});
    if (d.items.empty()) return;
    d.destination = to;
    out.push_back({std::move(d)});
    // out.back() is the command just added; it is passed to track_transfer while it is still in
    // out.
    track_transfer(panel, out.back());
}

void confirm_delete(SftpPanel& panel) {
    DeleteConfirmation c;
    for (const RemoteEntry* e : selected(panel))
        c.items.push_back({entry_path(panel, e->name), e->is_dir && !e->is_link});
    // With no selection, no confirmation is shown.
    if (!c.items.empty()) panel.confirmation = std::move(c);
}

// Uploads `paths` into the current folder, or asks first when a name is
// already there.
void upload(SftpPanel& panel, std::vector<std::filesystem::path> paths, std::vector<SftpCommand>& out) {
    // Nothing listed yet: there is no folder to put them in.
    if (paths.empty() || panel.current_folder.empty()) return;
    std::vector<std::string> clashes;
    // Names are compared exactly, case included, against the current listing only.
    for (const auto& p : paths) {
        const std::string name = file_name_of(p);
        for (const RemoteEntry& e : panel.entries)
            if (e.name == name) {
                clashes.push_back(name);
                break;
            }
    }
    // Without a clash the upload is sent now. Otherwise all paths wait in the confirmation, and
    // finish_dialogs sends them if the user accepts.
    if (clashes.empty()) {
        out.push_back({SftpCommand::Upload{std::move(paths), panel.current_folder}});
        track_transfer(panel, out.back());
    } else {
        panel.confirmation =
            OverwriteConfirmation{std::move(paths), panel.current_folder, std::move(clashes), panel.replaces_whole};
    }
}

std::string parent_of_current(const SftpPanel& panel) { return sftp::remote_parent(panel.current_folder); }

void go_to_terminal_folder(SftpPanel& panel, std::vector<SftpCommand>& out) {
    // The serial is recorded even when no listing is needed, so the same terminal change is not
    // followed twice.
    panel.followed_serial = panel.terminal_serial;
    if (panel.terminal_folder != panel.current_folder) out.push_back(list_command(panel, panel.terminal_folder));
}

// Where the panel goes without being asked: the terminal's folder when it
// is shown (the first time, the start folder when the terminal does not
// know), and every change of it while it follows the terminal.
void follow(SftpPanel& panel, std::vector<SftpCommand>& out) {
    const bool known = !panel.terminal_folder.empty();
    // On the first frame after the panel is shown, a known terminal folder wins and also counts as
    // the first listing.
    if (panel.just_shown) {
        panel.just_shown = false;
        if (known) {
            panel.first_listing_requested = true;
            go_to_terminal_folder(panel, out);
            return;
        }
    }
    // Otherwise exactly one first listing of "." is asked for.
    if (!panel.first_listing_requested) {
        panel.first_listing_requested = true;
        out.push_back(list_command(panel, "."));
        return;
    }
    // While following, each new terminal serial leads to one jump. With serials 4 and then 5 and a
    // folder change between them, the panel lists the terminal folder once for 5.
    if (panel.follow_terminal && known && panel.terminal_serial != panel.followed_serial)
        go_to_terminal_folder(panel, out);
}

void click(SftpPanel& panel, const RowClick& c, const PanelServices&, std::vector<SftpCommand>& out) {
    // No row means the parent row; only a double click on it goes up a level.
    if (!c.row) {
        if (c.kind == RowClick::Kind::Double) out.push_back(list_command(panel, parent_of_current(panel)));
        return;
    }
    const std::size_t row = *c.row;
    // Clicks come from the frame drawn earlier; an index past the current entries is ignored.
    if (row >= panel.entries.size()) return;
    const RemoteEntry& entry = panel.entries[row];
    switch (c.kind) {
        case RowClick::Kind::Secondary:
            // A right click keeps a selection that already contains the row, so the menu acts on
            // all of it. Otherwise the row becomes the only selection.
            if (!panel.selection.count(entry.name)) {
                panel.selection = {entry.name};
                panel.anchor = row;
            }
            return;
        case RowClick::Kind::Primary:
            if (c.ctrl) {
                // erase returns 0 when the name was absent, so Ctrl+click toggles the row.
                if (!panel.selection.erase(entry.name)) panel.selection.insert(entry.name);
                panel.anchor = row;
            } else if (c.shift && panel.anchor && *panel.anchor < panel.entries.size()) {
                const std::size_t a = std::min(*panel.anchor, row), b = std::max(*panel.anchor, row);
                panel.selection.clear();
                for (std::size_t i = a; i <= b; ++i) panel.selection.insert(panel.entries[i].name);
            } else {
                panel.selection = {entry.name};
                panel.anchor = row;
            }
            return;
        case RowClick::Kind::Double:
            // A double click opens a folder. On a file it selects just that file and downloads it
            // to the download folder.
            if (entry.is_dir) {
                out.push_back(list_command(panel, entry_path(panel, entry.name)));
            } else {
                panel.selection = {entry.name};
                download_selection(panel, panel.download_folder, out);
            }
            return;
    }
}

void menu(SftpPanel& panel, MenuChoice choice, const PanelServices& services, std::vector<SftpCommand>& out) {
    switch (choice) {
        case MenuChoice::Download:
            download_selection(panel, panel.download_folder, out);
            return;
        case MenuChoice::DownloadTo:
            if (services.pick_folder) {
                // The picker opens at the current download folder when there is one; the chosen
                // folder becomes the new default.
                const std::optional<std::filesystem::path> start =
                    panel.download_folder.empty() ? std::nullopt : std::optional(panel.download_folder);
                if (auto folder = services.pick_folder("Скачать в...", start)) {
                    panel.download_folder = *folder;
                    download_selection(panel, panel.download_folder, out);
                }
            }
            return;
        case MenuChoice::Rename:
            if (!panel.selection.empty())
                panel.rename = RenameDialog{panel.current_folder, *panel.selection.begin(), *panel.selection.begin()};
            return;
        case MenuChoice::CopyPath: {
            std::string text;
            // Full paths joined by newlines, in set order.
            for (const std::string& name : panel.selection) {
                if (!text.empty()) text += '\n';
                text += entry_path(panel, name);
            }
            if (!text.empty() && services.set_clipboard) services.set_clipboard(text);
            return;
        }
        case MenuChoice::Delete:
            confirm_delete(panel);
            return;
    }
}

void toolbar(SftpPanel& panel, ToolbarButton button, const PanelServices& services, std::vector<SftpCommand>& out) {
    switch (button) {
        case ToolbarButton::Up:
            if (panel.current_folder != "/") out.push_back(list_command(panel, parent_of_current(panel)));
            return;
        case ToolbarButton::Refresh:
            // Before anything is listed, a refresh lists ".".
            out.push_back(list_command(panel, panel.current_folder.empty() ? "." : panel.current_folder));
            return;
        case ToolbarButton::UploadFiles:
            if (services.pick_files) upload(panel, services.pick_files(), out);
            return;
        case ToolbarButton::UploadFolder:
            if (services.pick_folder)
                if (auto folder = services.pick_folder("Загрузить папку", std::nullopt)) upload(panel, {*folder}, out);
            return;
        case ToolbarButton::Download:
            download_selection(panel, panel.download_folder, out);
            return;
        case ToolbarButton::NewFolder:
            // The dialog remembers the folder it was opened in; the new folder is made there even
            // if the panel has moved on.
            panel.new_folder = NewFolderDialog{panel.current_folder};
            return;
        case ToolbarButton::Delete:
            confirm_delete(panel);
            return;
        case ToolbarButton::TerminalFolder:
            // With the terminal folder unknown, only a status message is shown.
            if (panel.terminal_folder.empty())
                panel.status =
                    "Папка терминала неизвестна: оболочка не сообщает её, и строка приглашения её не показывает";
            else
                go_to_terminal_folder(panel, out);
            return;
    }
}

void finish_dialogs(SftpPanel& panel, const PanelOutcome& o, std::vector<SftpCommand>& out) {
    // Any result other than Open closes the confirmation; only Accept sends a command. Its items
    // are moved out since the confirmation is reset right after.
    if (panel.confirmation && o.confirmation != DialogResult::Open) {
        if (o.confirmation == DialogResult::Accept) {
            if (auto* d = std::get_if<DeleteConfirmation>(&*panel.confirmation))
                out.push_back({SftpCommand::Delete{std::move(d->items)}});
            else if (auto* w = std::get_if<OverwriteConfirmation>(&*panel.confirmation)) {
                out.push_back({SftpCommand::Upload{std::move(w->paths), std::move(w->remote_dir)}});
                track_transfer(panel, out.back());
            }
        }
        panel.confirmation.reset();
    }
    if (panel.rename && o.rename != DialogResult::Open) {
        const std::string name = trimmed(panel.rename->text);
        // A rename is sent only for a trimmed, non-empty name without '/' that differs from the
        // old one; otherwise the dialog just closes.
        if (o.rename == DialogResult::Accept && !name.empty() && name.find('/') == std::string::npos &&
            name != panel.rename->old_name)
            out.push_back({SftpCommand::Rename{sftp::join_remote(panel.rename->folder, panel.rename->old_name),
                                               sftp::join_remote(panel.rename->folder, name)}});
        panel.rename.reset();
    }
    if (panel.new_folder && o.new_folder != DialogResult::Open) {
        const std::string name = trimmed(panel.new_folder->text);
        if (o.new_folder == DialogResult::Accept && !name.empty() && name.find('/') == std::string::npos)
            out.push_back({SftpCommand::Mkdir{sftp::join_remote(panel.new_folder->folder, name)}});
        panel.new_folder.reset();
    }
}

}  // namespace

SftpPanel make_panel(bool shown) {
    SftpPanel p;
    p.shown = shown;
    // The download folder defaults to the platform's downloads folder, then the profile folder,
    // else it stays empty.
    if (auto d = platform::downloads_folder())
        p.download_folder = *d;
    else if (auto home = platform::profile_folder())
        p.download_folder = *home;
    return p;
}

std::string entry_path(const SftpPanel& panel, const std::string& name) {
    return sftp::join_remote(panel.current_folder, name);
}

SftpCommand list_command(SftpPanel& panel, std::string path) {
    // Every listing request goes through here: it sets loading and clears the status, and the
    // Listing event clears loading again.
    panel.loading = true;
    panel.status.clear();
    return {SftpCommand::List{std::move(path)}};
}

std::vector<SftpCommand> resolve(SftpPanel& panel, const PanelOutcome& o, const PanelServices& services) {
    std::vector<SftpCommand> out;
    // Automatic moves come first. Then the user's actions in a fixed order: the follow toggle,
    // drops, toolbar, path, clicks, menu, dialogs, transfers. Commands are kept in that order.
    follow(panel, out);
    if (o.follow_terminal) {
        panel.follow_terminal = *o.follow_terminal;
        // Following starts where the terminal is now.
        if (panel.follow_terminal && !panel.terminal_folder.empty()) go_to_terminal_folder(panel, out);
    }
    if (!o.dropped.empty()) upload(panel, o.dropped, out);
    if (o.button) toolbar(panel, *o.button, services, out);
    // A typed path is trimmed before it is listed.
    if (o.path_entered) out.push_back(list_command(panel, trimmed(*o.path_entered)));
    for (const RowClick& c : o.clicks) click(panel, c, services, out);
    if (o.menu) menu(panel, *o.menu, services, out);
    finish_dialogs(panel, o, out);
    if (o.clear_finished) {
        std::erase_if(panel.transfers, [](const Transfer& t) { return !t.active(); });
        panel.status.clear();
    }
    if (o.hide_status) panel.status.clear();
    // A cancel is sent at most once per transfer; cancel_requested blocks repeats.
    for (std::uint64_t id : o.cancels)
        for (Transfer& t : panel.transfers)
            if (t.id == id && t.active() && !t.cancel_requested) {
                t.cancel_requested = true;
                out.push_back({SftpCommand::Cancel{id}});
            }
    // After the session closes, no commands are returned; command_lost records each one in the
    // status and its transfer.
    if (panel.session_closed && !out.empty()) {
        // Nothing can be sent any more: each command says so where it shows.
        for (const SftpCommand& c : out) command_lost(panel, c);
        out.clear();
    }
    return out;
}

void session_ended(SftpPanel& panel) {
    panel.session_closed = true;
    // Only a pending listing gets the closed message; of the transfers, only those still queued
    // are failed here.
    if (panel.loading) {
        panel.loading = false;
        panel.status = kSessionClosed;
    }
    for (Transfer& t : panel.transfers)
        if (t.state == Transfer::State::Queued) {
            t.state = Transfer::State::Failed;
            t.message = "соединение закрыто";
        }
}

void command_lost(SftpPanel& panel, const SftpCommand& command) {
    panel.status = kSessionClosed;
    panel.loading = false;
    // Only downloads and uploads carry a transfer id; 0 means there is no transfer to fail.
    std::uint64_t id = 0;
    if (auto* d = std::get_if<SftpCommand::Download>(&command.value)) id = d->id;
    if (auto* u = std::get_if<SftpCommand::Upload>(&command.value)) id = u->id;
    for (Transfer& t : panel.transfers)
        if (id != 0 && t.id == id && t.active()) {
            t.state = Transfer::State::Failed;
            t.message = "соединение закрыто";
        }
}

std::optional<SftpCommand> apply_event(SftpPanel& panel, SftpEvent event, Clock::time_point now) {
    // Only a Refresh event produces a command, the listing of the current folder; every other
    // event just updates the panel.
    return std::visit(
        [&](auto& e) -> std::optional<SftpCommand> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SftpEvent::Listing>) {
                // Entries are sorted first, so the anchor check below uses indices in display
                // order.
                sort_entries(e.entries);
                // A listing of another folder clears the selection. A new listing of the same
                // folder keeps only the names still present, and drops the anchor if it is now out
                // of range.
                if (e.path != panel.current_folder) {
                    panel.selection.clear();
                    panel.anchor.reset();
                } else {
                    std::set<std::string> still;
                    for (const RemoteEntry& r : e.entries)
                        if (panel.selection.count(r.name)) still.insert(r.name);
                    panel.selection = std::move(still);
                    if (panel.anchor && *panel.anchor >= e.entries.size()) panel.anchor.reset();
                }
                panel.current_folder = e.path;
                panel.path_text = e.path;
                panel.entries = std::move(e.entries);
                panel.loading = false;
                // replaces_whole feeds the warning in the overwrite confirmation.
                panel.replaces_whole = e.replaces_whole;
            } else if constexpr (std::is_same_v<E, SftpEvent::Error>) {
                // The session drops the command it could not open SFTP for:
                // transfers not yet reported on never started.
                if (e.message.starts_with("не удалось открыть SFTP"))
                    for (Transfer& t : panel.transfers)
                        if (t.state == Transfer::State::Queued) {
                            t.state = Transfer::State::Failed;
                            t.message = e.message;
                        }
                panel.status = std::move(e.message);
                panel.loading = false;
            } else if constexpr (std::is_same_v<E, SftpEvent::Refresh>) {
                return list_command(panel, panel.current_folder.empty() ? "." : panel.current_folder);
            } else if constexpr (std::is_same_v<E, SftpEvent::Progress>) {
                transfer_progress(panel, e, now);
            } else if constexpr (std::is_same_v<E, SftpEvent::TransferDone>) {
                transfer_done(panel, std::move(e), now);
            }
            return std::nullopt;
        },
        event.value);
}

void sort_entries(std::vector<RemoteEntry>& entries) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower_key(entries[i].name), i);
    // Folders come first, then names by their lower-case key, compared byte by byte. For a folder
    // "Zeta" and files "beta" and "Alpha" the order is Zeta, Alpha, beta. The sort is stable, so
    // equal keys keep the server's order.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const bool da = entries[a.second].is_dir, db = entries[b.second].is_dir;
        if (da != db) return da;
        return a.first < b.first;
    });
    std::vector<RemoteEntry> sorted;
    sorted.reserve(entries.size());
    // Entries are moved by their sorted index into a new vector, each exactly once.
    for (auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

}  // namespace varnolt::sftp_ui
