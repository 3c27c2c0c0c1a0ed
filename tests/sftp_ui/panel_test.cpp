// The panel's state without a window: worker events, clicks, toolbar and
// menu choices, dialogs, and the texts it shows.
#include "sftp_ui/panel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace varnolt::sftp_ui {
namespace {

namespace fs = std::filesystem;

RemoteEntry entry(std::string name, bool dir = false, bool link = false) {
    RemoteEntry e;
    e.name = std::move(name);
    e.is_dir = dir;
    e.is_link = link;
    return e;
}

std::vector<std::string> names(const SftpPanel& p) {
    std::vector<std::string> out;
    for (const auto& e : p.entries) out.push_back(e.name);
    return out;
}

// Builds a panel that already shows `folder`. Setting first_listing_requested beforehand keeps
// later resolve calls from adding the start-folder List that a fresh panel sends. The single
// Listing event then sets the entries, the current folder and the path text.
SftpPanel listed(std::string folder, std::vector<RemoteEntry> entries) {
    SftpPanel p;
    p.first_listing_requested = true;
    apply_event(p, {SftpEvent::Listing{std::move(folder), std::move(entries)}});
    return p;
}

// Returns the i-th command as alternative C, or nullptr when i is past the end or the command
// holds another alternative. Tests can therefore ASSERT_NE against nullptr before they read a
// field.
template <class C>
const C* as(const std::vector<SftpCommand>& commands, std::size_t i = 0) {
    return i < commands.size() ? std::get_if<C>(&commands[i].value) : nullptr;
}

// Stands in for the file and folder pickers and the clipboard. An empty `files` or an unset
// `folder` acts as a cancelled dialog. pick_folder records each title and start folder, so tests
// can check where the picker opened.
struct FakeServices {
    std::vector<fs::path> files;
    std::optional<fs::path> folder;
    std::vector<std::string> titles;
    std::vector<std::optional<fs::path>> starts;
    std::string clipboard;
    // The lambdas capture this and read `files` and `folder` only when they are called. A case may
    // therefore set them after get() has run, so the unspecified order of evaluating resolve's
    // arguments cannot matter. The returned services must not outlive this object.
    PanelServices get() {
        PanelServices s;
        s.pick_files = [this] { return files; };
        s.pick_folder = [this](const std::string& title, const std::optional<fs::path>& start) {
            titles.push_back(title);
            starts.push_back(start);
            return folder;
        };
        s.set_clipboard = [this](const std::string& text) { clipboard = text; };
        return s;
    }
};

// Folders come first, then files, each group by lower-cased name. "b.txt" and "B.txt" tie and keep
// the server's order. Raw UTF-8 bytes would put "Яблоко" (D0 AF) before "а" (D0 B0), so the
// expected order shows that lowering also covers Cyrillic. The lone invalid byte sorts last.
TEST(SftpPanel, ListingsSortFoldersFirstByLowerCaseNameAndKeepTheServersOrderOnTies) {
    SftpPanel p = listed("/x", {entry("b.txt"), entry("Яблоко"), entry("zdir", true), entry("а"), entry("B.txt"),
                                entry("Adir", true), entry("a.txt"), entry("\xff")});
    EXPECT_EQ(names(p), (std::vector<std::string>{"Adir", "zdir", "a.txt", "b.txt", "B.txt", "а", "Яблоко", "\xff"}));
    EXPECT_EQ(p.current_folder, "/x");
    EXPECT_EQ(p.path_text, "/x");
    EXPECT_FALSE(p.loading);
}

// Names missing from the new listing leave the selection. A relisting of another folder clears the
// selection entirely.
TEST(SftpPanel, SelectionSurvivesARelistingOfTheSameFolderOnly) {
    SftpPanel p = listed("/x", {entry("a"), entry("b"), entry("c")});
    p.selection = {"a", "c"};
    p.anchor = 2;
    // Only two rows remain, so the anchor at row 2 points past the end and is dropped, while "c"
    // is dropped because it is gone.
    apply_event(p, {SftpEvent::Listing{"/x", {entry("a"), entry("b")}}});
    EXPECT_EQ(p.selection, (std::set<std::string>{"a"}));
    EXPECT_FALSE(p.anchor.has_value());  // row 2 is gone
    apply_event(p, {SftpEvent::Listing{"/y", {entry("a")}}});
    EXPECT_TRUE(p.selection.empty());
    EXPECT_EQ(p.current_folder, "/y");
}

TEST(SftpPanel, ErrorsRefreshesAndTransfers) {
    SftpPanel p = listed("/x", {});
    p.loading = true;
    // An Error ends any loading and shows its text as the status.
    apply_event(p, {SftpEvent::Error{"No such file"}});
    EXPECT_EQ(p.status, "No such file");
    EXPECT_FALSE(p.loading);

    // A Refresh answers with a List of the current folder, sets loading and clears the status. It
    // is how a rename, mkdir or delete shows its effect.
    auto refresh = apply_event(p, {SftpEvent::Refresh{}});
    ASSERT_TRUE(refresh.has_value());
    EXPECT_EQ(std::get<SftpCommand::List>(refresh->value).path, "/x");
    EXPECT_TRUE(p.loading);
    EXPECT_EQ(p.status, "");

    // Rows are keyed by transfer id and keep the order of their first event. The later Progress
    // for id 7 updates its counts but keeps the first label. A TransferDone for id 9, which had no
    // Progress, still makes a row with an empty label.
    apply_event(p, {SftpEvent::Progress{7, 0, 100, "a.txt"}});
    apply_event(p, {SftpEvent::Progress{8, 0, 0, "b и ещё 1"}});
    apply_event(p, {SftpEvent::Progress{7, 50, 120, "ignored"}});
    apply_event(p, {SftpEvent::TransferDone{8, false, "отказ"}});
    apply_event(p, {SftpEvent::TransferDone{9, true, "сохранено в /d"}});
    using S = Transfer::State;
    // A field-by-field row with a defaulted == lets the whole transfer list be compared in one
    // expectation.
    struct Row {
        S state;
        std::string message, label;
        std::uint64_t id, done, total;
        bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;
    for (const Transfer& t : p.transfers) rows.push_back({t.state, t.message, t.label, t.id, t.done, t.total});
    const std::vector<Row> expected = {
        {S::Running, "", "a.txt", 7, 50, 120},
        {S::Failed, "отказ", "b и ещё 1", 8, 0, 0},
        {S::Succeeded, "сохранено в /d", "", 9, 0, 0},
    };
    EXPECT_EQ(rows, expected);

    // "Очистить завершённые" keeps the running one and empties the status.
    p.status = "old";
    // clear_finished drops every finished row, whether it failed or succeeded, and keeps the
    // running id 7.
    PanelOutcome clear;
    clear.clear_finished = true;
    FakeServices fake;
    resolve(p, clear, fake.get());
    ASSERT_EQ(p.transfers.size(), 1u);
    EXPECT_EQ(p.transfers[0].id, 7u);
    EXPECT_EQ(p.status, "");
    p.status = "again";
    // hide_status only empties the status text.
    PanelOutcome hide;
    hide.hide_status = true;
    resolve(p, hide, fake.get());
    EXPECT_EQ(p.status, "");
}

// With first_listing_requested unset, an empty outcome yields exactly one List of "." and sets the
// flag and loading. The second call therefore yields nothing.
TEST(SftpPanel, TheFirstResolveAsksForTheStartFolder) {
    SftpPanel p;
    FakeServices fake;
    auto first = resolve(p, {}, fake.get());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(as<SftpCommand::List>(first)->path, ".");
    EXPECT_TRUE(p.first_listing_requested);
    EXPECT_TRUE(p.loading);
    EXPECT_TRUE(resolve(p, {}, fake.get()).empty());
}

// Each step gives one click and the selection and anchor expected after it, on rows a..e at 0..4.
// The third RowClick field acts as ctrl and the fourth as shift. A shift-range selects from the
// anchor to the clicked row in either direction and leaves the anchor in place. A shift-click
// without an anchor acts as a plain click. A right click inside the selection changes nothing.
TEST(SftpPanel, ClicksSelectAsAFileManagerDoes) {
    using K = RowClick::Kind;
    struct Step {
        RowClick click;
        std::set<std::string> selection;
        std::optional<std::size_t> anchor;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"plain click", {{{1, K::Primary}, {"b"}, 1}, {{3, K::Primary}, {"d"}, 3}}},
        {"ctrl adds and removes",
         {{{1, K::Primary}, {"b"}, 1}, {{3, K::Primary, true}, {"b", "d"}, 3}, {{1, K::Primary, true}, {"d"}, 1}}},
        {"shift from row 2 to row 5",
         {{{1, K::Primary}, {"b"}, 1}, {{4, K::Primary, false, true}, {"b", "c", "d", "e"}, 1}}},
        {"shift upwards keeps the anchor",
         {{{4, K::Primary}, {"e"}, 4}, {{2, K::Primary, false, true}, {"c", "d", "e"}, 4}}},
        {"shift without anchor", {{{2, K::Primary, false, true}, {"c"}, 2}}},
        {"right click on another row", {{{1, K::Primary}, {"b"}, 1}, {{3, K::Secondary}, {"d"}, 3}}},
        {"right click inside the selection",
         {{{1, K::Primary}, {"b"}, 1}, {{3, K::Primary, true}, {"b", "d"}, 3}, {{1, K::Secondary}, {"b", "d"}, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh panel per case keeps one case's anchor from leaking into the next.
        SftpPanel p = listed("/x", {entry("a"), entry("b"), entry("c"), entry("d"), entry("e")});
        FakeServices fake;
        for (const Step& s : c.steps) {
            PanelOutcome o;
            o.clicks.push_back(s.click);
            // Single clicks only change the selection and never produce a command.
            EXPECT_TRUE(resolve(p, o, fake.get()).empty());
            EXPECT_EQ(p.selection, s.selection);
            EXPECT_EQ(p.anchor, s.anchor);
        }
    }
}

// A double-click on a folder lists its path. On a file it downloads that file alone into
// download_folder and also selects it. On empty space, shown by a row of nullopt, it goes to the
// parent.
TEST(SftpPanel, DoubleClicksOpenFoldersAndDownloadFiles) {
    SftpPanel p = listed("/home", {entry("dir", true), entry("f.txt")});
    p.download_folder = "/dl";
    FakeServices fake;
    auto one = [&](RowClick c) {
        PanelOutcome o;
        o.clicks.push_back(c);
        return resolve(p, o, fake.get());
    };
    auto open = one({0, RowClick::Kind::Double});
    EXPECT_EQ(as<SftpCommand::List>(open)->path, "/home/dir");
    auto get = one({1, RowClick::Kind::Double});
    ASSERT_NE(as<SftpCommand::Download>(get), nullptr);
    EXPECT_EQ(as<SftpCommand::Download>(get)->destination, fs::path("/dl"));
    ASSERT_EQ(as<SftpCommand::Download>(get)->items.size(), 1u);
    EXPECT_EQ(as<SftpCommand::Download>(get)->items[0].remote_path, "/home/f.txt");
    EXPECT_EQ(p.selection, (std::set<std::string>{"f.txt"}));
    // The parent of "/home" is "/", not an empty path.
    auto up = one({std::nullopt, RowClick::Kind::Double});
    EXPECT_EQ(as<SftpCommand::List>(up)->path, "/");
    // A single click on empty space sends nothing.
    EXPECT_TRUE(one({std::nullopt, RowClick::Kind::Primary}).empty());

    // Joining a name onto the root gives "/etc" without a doubled slash.
    SftpPanel root = listed("/", {entry("etc", true)});
    PanelOutcome o;
    o.clicks.push_back({0, RowClick::Kind::Double});
    EXPECT_EQ(as<SftpCommand::List>(resolve(root, o, fake.get()))->path, "/etc");
}

// Up, Refresh, Download, Delete and NewFolder act on the current folder and the selection. Without
// a selection, Download and Delete do nothing.
TEST(SftpPanel, ToolbarButtons) {
    FakeServices fake;
    auto press = [&](SftpPanel& p, ToolbarButton b) {
        PanelOutcome o;
        o.button = b;
        return resolve(p, o, fake.get());
    };
    // "zlink" is both a folder and a link. The sort puts the folders "d" and "zlink" before the
    // file "f".
    SftpPanel p = listed("/home/u", {entry("zlink", true, true), entry("d", true), entry("f")});
    p.download_folder = "/dl";
    EXPECT_EQ(as<SftpCommand::List>(press(p, ToolbarButton::Up))->path, "/home");
    EXPECT_EQ(as<SftpCommand::List>(press(p, ToolbarButton::Refresh))->path, "/home/u");
    EXPECT_TRUE(press(p, ToolbarButton::Download).empty());  // nothing selected
    press(p, ToolbarButton::Delete);
    EXPECT_FALSE(p.confirmation.has_value());

    // The selection set orders the names as f, d, zlink, but the items below follow the listing
    // order instead.
    p.selection = {"f", "zlink", "d"};
    auto dl = press(p, ToolbarButton::Download);
    ASSERT_NE(as<SftpCommand::Download>(dl), nullptr);
    const auto& items = as<SftpCommand::Download>(dl)->items;
    ASSERT_EQ(items.size(), 3u);  // in listing order
    EXPECT_EQ(items[0].remote_path, "/home/u/d");
    EXPECT_TRUE(items[0].is_dir);
    EXPECT_EQ(items[1].remote_path, "/home/u/zlink");
    // A link to a folder is downloaded as a folder.
    EXPECT_TRUE(items[1].is_dir);
    EXPECT_FALSE(items[2].is_dir);

    press(p, ToolbarButton::Delete);
    ASSERT_TRUE(p.confirmation.has_value());
    const auto& del = std::get<DeleteConfirmation>(*p.confirmation).items;
    ASSERT_EQ(del.size(), 3u);
    EXPECT_TRUE(del[0].recursive);   // a folder
    EXPECT_FALSE(del[1].recursive);  // a link to a folder: only the link goes
    EXPECT_FALSE(del[2].recursive);

    // NewFolder opens its dialog with empty text.
    press(p, ToolbarButton::NewFolder);
    ASSERT_TRUE(p.new_folder.has_value());
    EXPECT_EQ(p.new_folder->text, "");

    SftpPanel root = listed("/", {});
    // At the root, Up has no parent to list, so it sends nothing.
    EXPECT_TRUE(press(root, ToolbarButton::Up).empty());

    // Typed paths are trimmed before they are listed.
    PanelOutcome typed;
    typed.path_entered = "  /etc  ";
    EXPECT_EQ(as<SftpCommand::List>(resolve(p, typed, fake.get()))->path, "/etc");
}

// Uploaded names are compared with the current folder's entries by their last component. With no
// clash, the paths go straight to an Upload into the current folder. Otherwise one
// OverwriteConfirmation holds every path and, in path order, just the clashing names; here "/l/b"
// is not among them.
TEST(SftpPanel, UploadsAskBeforeReplacingAName) {
    FakeServices fake;
    SftpPanel p = listed("/srv", {entry("a.txt"), entry("dir", true)});
    struct Case {
        const char* name;
        std::function<PanelOutcome()> outcome;
        std::vector<fs::path> paths;
        std::vector<std::string> clashes;  // empty: uploaded at once
    };
    const std::vector<Case> cases = {
        {"dropped, new name",
         [] {
             PanelOutcome o;
             o.dropped = {"/l/new.txt"};
             return o;
         },
         {"/l/new.txt"},
         {}},
        {"dropped, taken names",
         [] {
             PanelOutcome o;
             o.dropped = {"/l/dir", "/l/b", "/l/a.txt"};
             return o;
         },
         {"/l/dir", "/l/b", "/l/a.txt"},
         {"dir", "a.txt"}},
        {"files chosen",
         [&] {
             fake.files = {"/l/a.txt"};
             PanelOutcome o;
             o.button = ToolbarButton::UploadFiles;
             return o;
         },
         {"/l/a.txt"},
         {"a.txt"}},
        {"folder chosen",
         [&] {
             fake.folder = fs::path("/l/other");
             PanelOutcome o;
             o.button = ToolbarButton::UploadFolder;
             return o;
         },
         {"/l/other"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no open question, so its result does not depend on the one before.
        p.confirmation.reset();
        auto out = resolve(p, c.outcome(), fake.get());
        if (c.clashes.empty()) {
            ASSERT_NE(as<SftpCommand::Upload>(out), nullptr);
            EXPECT_EQ(as<SftpCommand::Upload>(out)->local_paths, c.paths);
            EXPECT_EQ(as<SftpCommand::Upload>(out)->remote_dir, "/srv");
        } else {
            EXPECT_TRUE(out.empty());
            ASSERT_TRUE(p.confirmation.has_value());
            const auto& w = std::get<OverwriteConfirmation>(*p.confirmation);
            EXPECT_EQ(w.paths, c.paths);
            EXPECT_EQ(w.names, c.clashes);
        }
    }
    // Cancelled dialogs do nothing.
    fake.files.clear();
    fake.folder.reset();
    p.confirmation.reset();
    for (auto b : {ToolbarButton::UploadFiles, ToolbarButton::UploadFolder}) {
        PanelOutcome o;
        o.button = b;
        EXPECT_TRUE(resolve(p, o, fake.get()).empty());
        EXPECT_FALSE(p.confirmation.has_value());
    }
}

// Delete items are {path, recursive}. Cancel closes the question and sends nothing. Accept sends a
// Delete with the same items in the same order.
TEST(SftpPanel, ConfirmationsActOnlyOnTheActionButton) {
    FakeServices fake;
    SftpPanel p = listed("/srv", {entry("a.txt")});
    auto answer = [&](DialogResult r) {
        PanelOutcome o;
        o.confirmation = r;
        return resolve(p, o, fake.get());
    };
    p.confirmation = DeleteConfirmation{{{"/srv/a.txt", false}}};
    EXPECT_TRUE(answer(DialogResult::Cancel).empty());
    EXPECT_FALSE(p.confirmation.has_value());
    p.confirmation = DeleteConfirmation{{{"/srv/a.txt", false}, {"/srv/d", true}}};
    auto del = answer(DialogResult::Accept);
    ASSERT_NE(as<SftpCommand::Delete>(del), nullptr);
    EXPECT_EQ(as<SftpCommand::Delete>(del)->items.size(), 2u);
    EXPECT_TRUE(as<SftpCommand::Delete>(del)->items[1].recursive);

    // The overwrite goes to the folder it asked about, wherever the user
    // went meanwhile; so do the rename and the new folder.
    PanelOutcome drop;
    drop.dropped = {"/l/a.txt"};
    EXPECT_TRUE(resolve(p, drop, fake.get()).empty());
    p.selection = {"a.txt"};
    PanelOutcome rename;
    rename.menu = MenuChoice::Rename;
    resolve(p, rename, fake.get());
    PanelOutcome make;
    make.button = ToolbarButton::NewFolder;
    resolve(p, make, fake.get());
    // This listing stands for the user browsing away. The answers below must still target /srv,
    // which their questions recorded.
    apply_event(p, {SftpEvent::Listing{"/elsewhere", {entry("a.txt")}}});
    auto up = answer(DialogResult::Accept);
    ASSERT_NE(as<SftpCommand::Upload>(up), nullptr);
    EXPECT_EQ(as<SftpCommand::Upload>(up)->remote_dir, "/srv");
    // Open is not the action button, so it sends nothing.
    EXPECT_TRUE(answer(DialogResult::Open).empty());
    p.rename->text = "b.txt";
    p.new_folder->text = "made";
    PanelOutcome ok;
    ok.rename = DialogResult::Accept;
    ok.new_folder = DialogResult::Accept;
    // Both dialogs answered in one outcome yield the Rename first and the Mkdir second.
    const auto sent = resolve(p, ok, fake.get());
    ASSERT_NE(as<SftpCommand::Rename>(sent, 0), nullptr);
    EXPECT_EQ(as<SftpCommand::Rename>(sent, 0)->from, "/srv/a.txt");
    EXPECT_EQ(as<SftpCommand::Rename>(sent, 0)->to, "/srv/b.txt");
    ASSERT_NE(as<SftpCommand::Mkdir>(sent, 1), nullptr);
    EXPECT_EQ(as<SftpCommand::Mkdir>(sent, 1)->path, "/srv/made");
}

// Accepted text is trimmed. An unchanged name, blank text and a name containing '/' send nothing,
// and so does Cancel. In every case the dialog closes.
TEST(SftpPanel, RenameAndNewFolderDialogsDropInvalidNames) {
    FakeServices fake;
    struct Case {
        std::string text;
        DialogResult result;
        std::optional<std::string> target;  // none: nothing sent
    };
    const Case renames[] = {
        {"  new.txt ", DialogResult::Accept, "/x/new.txt"}, {"old.txt", DialogResult::Accept, std::nullopt},
        {"   ", DialogResult::Accept, std::nullopt},        {"a/b", DialogResult::Accept, std::nullopt},
        {"fine", DialogResult::Cancel, std::nullopt},
    };
    for (const Case& c : renames) {
        SftpPanel p = listed("/x", {entry("old.txt"), entry("z")});
        // The std::set orders "old.txt" before "z", so the dialog opens for "old.txt".
        p.selection = {"z", "old.txt"};
        PanelOutcome open;
        open.menu = MenuChoice::Rename;
        resolve(p, open, fake.get());
        ASSERT_TRUE(p.rename.has_value());
        EXPECT_EQ(p.rename->old_name, "old.txt");  // the first in the selection's order
        EXPECT_EQ(p.rename->text, "old.txt");
        p.rename->text = c.text;
        PanelOutcome done;
        done.rename = c.result;
        auto out = resolve(p, done, fake.get());
        EXPECT_FALSE(p.rename.has_value());
        if (c.target) {
            ASSERT_NE(as<SftpCommand::Rename>(out), nullptr) << c.text;
            EXPECT_EQ(as<SftpCommand::Rename>(out)->from, "/x/old.txt");
            EXPECT_EQ(as<SftpCommand::Rename>(out)->to, *c.target);
        } else {
            EXPECT_TRUE(out.empty()) << c.text;
        }
    }
    const Case folders[] = {
        {" made ", DialogResult::Accept, "/x/made"},
        {"", DialogResult::Accept, std::nullopt},
        {"a/b", DialogResult::Accept, std::nullopt},
        {"made", DialogResult::Cancel, std::nullopt},
    };
    for (const Case& c : folders) {
        SftpPanel p = listed("/x", {});
        // The dialog is built directly with the folder it was opened in and the text as typed.
        p.new_folder = NewFolderDialog{"/x", c.text};
        PanelOutcome done;
        done.new_folder = c.result;
        auto out = resolve(p, done, fake.get());
        EXPECT_FALSE(p.new_folder.has_value());
        if (c.target)
            EXPECT_EQ(as<SftpCommand::Mkdir>(out)->path, *c.target);
        else
            EXPECT_TRUE(out.empty()) << c.text;
    }
}

// CopyPath puts one full path per line on the clipboard, "/x/a" before "/x/b", with no trailing
// newline.
TEST(SftpPanel, ContextMenuCopiesPathsAndDownloadsWhereTheUserSays) {
    FakeServices fake;
    SftpPanel p = listed("/x", {entry("b"), entry("a"), entry("d", true)});
    p.download_folder = "/dl";
    p.selection = {"b", "a"};
    PanelOutcome copy;
    copy.menu = MenuChoice::CopyPath;
    resolve(p, copy, fake.get());
    EXPECT_EQ(fake.clipboard, "/x/a\n/x/b");

    PanelOutcome to;
    to.menu = MenuChoice::DownloadTo;
    // fake.folder is unset, so the picker is cancelled. It still opened at the current
    // download_folder.
    EXPECT_TRUE(resolve(p, to, fake.get()).empty());  // cancelled
    EXPECT_EQ(fake.starts.back(), std::optional<fs::path>("/dl"));
    fake.folder = fs::path("/chosen");
    auto dl = resolve(p, to, fake.get());
    ASSERT_NE(as<SftpCommand::Download>(dl), nullptr);
    EXPECT_EQ(as<SftpCommand::Download>(dl)->destination, fs::path("/chosen"));
    // The chosen folder becomes the destination and also the new download_folder for later
    // downloads.
    EXPECT_EQ(p.download_folder, fs::path("/chosen"));

    PanelOutcome del;
    del.menu = MenuChoice::Delete;
    resolve(p, del, fake.get());
    EXPECT_EQ(std::get<DeleteConfirmation>(*p.confirmation).items.size(), 2u);
}

// Sizes under 1024 bytes show as whole bytes. Larger sizes are divided by 1024 per unit and shown
// with one decimal, up to ТБ. 1536/1024 gives "1.5 КБ". 10590618/1048576 = 10.10 gives "10.1 МБ".
// 2^50 stays in ТБ as "1024.0".
TEST(SftpPanel, TextsForSizesPermissionsAndTimes) {
    const std::pair<std::uint64_t, const char*> sizes[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1.0 КБ"},
        {1536, "1.5 КБ"},
        {1048576, "1.0 МБ"},
        {10 * 1048576 + 104858, "10.1 МБ"},
        {1ull << 40, "1.0 ТБ"},
        {1ull << 50, "1024.0 ТБ"},
    };
    for (auto [bytes, text] : sizes) EXPECT_EQ(size_text(bytes), text) << bytes;
    // The text is the type letter, nine rwx letters, and the permission bits in octal after two
    // spaces. For 04751 the special bit shows only in the octal "4751", not in the letters.
    EXPECT_EQ(permissions_text(040755, true), "drwxr-xr-x  (755)");
    EXPECT_EQ(permissions_text(0104751, false), "-rwxr-x--x  (4751)");
    EXPECT_EQ(permissions_text(0100000, false), "----------  (0)");

    // TZ is forced to UTC and tzset called so the local-time text is the same on every machine.
    // Both are restored afterwards, unsetting TZ if it had no value before.
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(time_text(1700000000), "2023-11-14 22:13");
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The Refresh leaves loading set, and the Download leaves a Queued transfer. session_ended must
// clear the first, set the status to kSessionClosed, and fail the transfer with a message.
TEST(SftpPanel, AfterTheSessionEndsEveryCommandEndsWithAMessage) {
    FakeServices fake;
    SftpPanel p = listed("/x", {entry("f")});
    p.download_folder = "/dl";
    p.selection = {"f"};
    PanelOutcome refresh;
    refresh.button = ToolbarButton::Refresh;
    resolve(p, refresh, fake.get());  // its listing never comes
    PanelOutcome download;
    download.button = ToolbarButton::Download;
    resolve(p, download, fake.get());  // nor its worker's report
    ASSERT_EQ(p.transfers.size(), 1u);
    EXPECT_EQ(p.transfers[0].state, Transfer::State::Queued);

    session_ended(p);
    EXPECT_FALSE(p.loading);
    EXPECT_EQ(p.status, kSessionClosed);
    EXPECT_EQ(p.transfers[0].state, Transfer::State::Failed);
    EXPECT_EQ(p.transfers[0].message, "соединение закрыто");

    struct Case {
        const char* name;
        PanelOutcome outcome;
    };
    // The vector is sized first and filled by index so the third case can set only its dropped
    // paths.
    std::vector<Case> cases(3);
    cases[0] = {"refresh", refresh};
    cases[1] = {"download", download};
    cases[2].name = "dropped files";
    cases[2].outcome.dropped = {"/l/new.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.status.clear();
        // Once the session has ended, every outcome that would send a command yields none, sets
        // kSessionClosed and leaves no active transfer.
        EXPECT_TRUE(resolve(p, c.outcome, fake.get()).empty());
        EXPECT_EQ(p.status, kSessionClosed);
        EXPECT_FALSE(p.loading);
        for (const Transfer& t : p.transfers) EXPECT_FALSE(t.active());
    }
    // A command the queue no longer takes says so too.
    SftpPanel q = listed("/x", {});
    // command_lost undoes what sending the List set: loading clears and the status says the
    // session closed.
    SftpCommand list = list_command(q, "/x");
    command_lost(q, list);
    EXPECT_FALSE(q.loading);
    EXPECT_EQ(q.status, kSessionClosed);
}

// A Download gets a nonzero id and a Queued row labelled with the file name before any worker
// event arrives.
TEST(SftpPanel, TransfersCanBeCancelledAndShowTheirSpeed) {
    FakeServices fake;
    SftpPanel p = listed("/x", {entry("big.iso"), entry("other")});
    p.download_folder = "/dl";
    p.selection = {"big.iso"};
    PanelOutcome download;
    download.button = ToolbarButton::Download;
    const auto sent = resolve(p, download, fake.get());
    ASSERT_NE(as<SftpCommand::Download>(sent), nullptr);
    const std::uint64_t id = as<SftpCommand::Download>(sent)->id;
    EXPECT_NE(id, 0u);
    ASSERT_EQ(p.transfers.size(), 1u);
    EXPECT_EQ(p.transfers[0].state, Transfer::State::Queued);
    EXPECT_EQ(p.transfers[0].label, "big.iso");

    // Reports every half second, 6.5 MB a second; one second of them gives
    // the speed, and the time left follows from it.
    const Clock::time_point t0{};
    const std::uint64_t total = 100ull << 20;
    // Five reports 500 ms apart, each 3250 KiB further, give 6500 KiB/s. That shows as 6500/1024 =
    // 6.3 МБ/с. At i=4, 13000 of 102400 KiB are done, so 89400/6500 = 13.75 s are left, shown as
    // "0:14".
    for (int i = 0; i <= 4; ++i)
        apply_event(p, {SftpEvent::Progress{id, static_cast<std::uint64_t>(i) * 3250 * 1024, total, "big.iso"}},
                    t0 + std::chrono::milliseconds(500 * i));
    const Transfer& t = p.transfers[0];
    EXPECT_EQ(t.state, Transfer::State::Running);
    ASSERT_TRUE(current_speed(t).has_value());
    EXPECT_NEAR(*current_speed(t), 6500.0 * 1024, 1.0);
    EXPECT_EQ(rate_text(t), "6.3 МБ/с, осталось 0:14");

    PanelOutcome cancel;
    // The same id twice in one outcome sends one Cancel. Once the cancel has been sent, pressing
    // it again sends nothing.
    cancel.cancels = {id, id};
    auto cancelled = resolve(p, cancel, fake.get());
    ASSERT_EQ(cancelled.size(), 1u);  // once, however often pressed
    EXPECT_EQ(as<SftpCommand::Cancel>(cancelled)->id, id);
    EXPECT_TRUE(resolve(p, cancel, fake.get()).empty());
    // A failed TransferDone after a requested cancel becomes Cancelled, not Failed.
    apply_event(p, {SftpEvent::TransferDone{id, false, "отменено"}}, t0 + std::chrono::seconds(3));
    EXPECT_EQ(p.transfers[0].state, Transfer::State::Cancelled);
    EXPECT_EQ(finished_line(p.transfers[0]), "✖ big.iso: отменено");

    struct Case {
        const char* name;
        SftpEvent::TransferDone done;
        std::string label;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"success with its average speed",
         {0, true, "сохранено в /dl"},
         "a.bin",
         "✔ a.bin: сохранено в /dl (в среднем 2.0 МБ/с)"},
        {"failure",
         {0, false, "открытие /x/a.bin: Permission denied"},
         "a.bin",
         "✖ a.bin: открытие /x/a.bin: Permission denied"},
        {"no name",
         {0, false, "недопустимое имя на сервере: /x/..."},
         "",
         "✖ (без имени): недопустимое имя на сервере: /x/..."},
        {"\"отменено\" from the server, not asked for", {0, false, "отменено"}, "a.bin", "✖ a.bin: отменено"},
    };
    // Each case moves 4 MiB in 2 s. On success the line appends the average, 4/2 = 2.0 МБ/с, while
    // failures show only the message. An empty label shows as "(без имени)". An "отменено" that
    // was never requested stays Failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SftpPanel q = listed("/x", {});
        apply_event(q, {SftpEvent::Progress{1, 0, 4 << 20, c.label}}, t0);
        apply_event(q, {SftpEvent::Progress{1, 4 << 20, 4 << 20, c.label}}, t0 + std::chrono::seconds(2));
        SftpEvent::TransferDone done = c.done;
        done.id = 1;
        apply_event(q, {done}, t0 + std::chrono::seconds(2));
        EXPECT_EQ(finished_line(q.transfers[0]), c.line);
        EXPECT_EQ(q.transfers[0].state, c.done.ok ? Transfer::State::Succeeded : Transfer::State::Failed);
    }
}

// The terminal's folder counts as known once terminal_serial is nonzero, and each increment of the
// serial marks a change.
TEST(SftpPanel, ThePanelGoesWhereTheShellIs) {
    FakeServices fake;
    auto listed_path = [](const std::vector<SftpCommand>& out) {
        auto* l = as<SftpCommand::List>(out);
        return l ? l->path : std::string("(nothing)");
    };
    // Shown the first time: the terminal's folder when known, else the
    // start folder.
    SftpPanel fresh;
    fresh.terminal_folder = "~/src";
    fresh.terminal_serial = 1;
    // The first resolve of a panel lists the terminal's folder when it is known and "." otherwise.
    EXPECT_EQ(listed_path(resolve(fresh, {}, fake.get())), "~/src");
    SftpPanel unknown;
    EXPECT_EQ(listed_path(resolve(unknown, {}, fake.get())), ".");

    SftpPanel p = listed("/home/u", {});
    // Cleared so that only the steps below decide whether the panel follows the terminal.
    p.just_shown = false;
    p.terminal_folder = "/var/log";
    p.terminal_serial = 1;
    // Not following: a change of the terminal's folder moves nothing, the
    // button does, and so does showing the panel again.
    EXPECT_TRUE(resolve(p, {}, fake.get()).empty());
    PanelOutcome button;
    button.button = ToolbarButton::TerminalFolder;
    EXPECT_EQ(listed_path(resolve(p, button, fake.get())), "/var/log");
    apply_event(p, {SftpEvent::Listing{"/var/log", {}}});
    p.terminal_folder = "/etc";
    ++p.terminal_serial;
    EXPECT_TRUE(resolve(p, {}, fake.get()).empty());
    // Showing the panel again lists the terminal's current folder once.
    p.just_shown = true;
    EXPECT_EQ(listed_path(resolve(p, {}, fake.get())), "/etc");
    apply_event(p, {SftpEvent::Listing{"/etc", {}}});

    // Following: every later change, once.
    PanelOutcome on;
    on.follow_terminal = true;
    // Turning following on sends nothing when the panel already shows the terminal's folder.
    EXPECT_TRUE(resolve(p, on, fake.get()).empty());  // already there
    p.terminal_folder = "/tmp";
    ++p.terminal_serial;
    EXPECT_EQ(listed_path(resolve(p, {}, fake.get())), "/tmp");
    // A change is followed only once. A second resolve without a new serial sends nothing.
    EXPECT_TRUE(resolve(p, {}, fake.get()).empty());
    PanelOutcome off;
    off.follow_terminal = false;
    resolve(p, off, fake.get());
    p.terminal_folder = "/srv";
    ++p.terminal_serial;
    EXPECT_TRUE(resolve(p, {}, fake.get()).empty());

    // Nothing known: the button says so.
    SftpPanel blind = listed("/x", {});
    blind.just_shown = false;
    // With no terminal folder known, the button sends nothing and leaves a non-empty status
    // instead.
    EXPECT_TRUE(resolve(blind, button, fake.get()).empty());
    EXPECT_NE(blind.status, "");
}

// In these cases a folder comes from `user@host:` followed by `~`, `~/…` or an absolute path, and
// then a `$` or `#`. A bare sign, the bracketed form, `~other`, a relative path, a missing sign
// and the "Connecting to" line give none.
TEST(SftpPanel, TheFolderAPromptShows) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"user@host:~$ ", "~"},
        {"user@host:~/src/app$ make -j2", "~/src/app"},
        {"root@box:/var/log# tail -f syslog", "/var/log"},
        {"root@box:/# ", "/"},
        {"(venv) dev@build-01:/srv/my dir$ ls", "/srv/my dir"},
        {"user@host:~$", "~"},
        {"user@host:~other$ ", std::nullopt},  // another user's home
        {"[user@host ~]$ ", std::nullopt},     // the folder's name only
        {"$ ", std::nullopt},
        {"Connecting to user@host:/tmp$ and more", std::nullopt},
        {"user@host:relative$ ", std::nullopt},
        {"user@host:/tmp", std::nullopt},  // no prompt sign
        {"", std::nullopt},
    };
    for (const auto& [line, folder] : cases) EXPECT_EQ(folder_from_prompt(line), folder) << line;
}

TEST(SftpPanel, NamesAreDrawnEscapedAndCut) {
    const std::pair<std::string, std::string> escaped[] = {
        {"plain.txt", "plain.txt"},       {"two\nlines", "two\\nlines"},
        {"red\x1b[31m", "red\\x1b[31m"},  {"tab\tcr\r", "tab\\tcr\\r"},
        {"del\x7f", "del\\x7f"},          {"c1\xc2\x9b", "c1\\u009b"},
        {"bad\xff\xfe", "bad\\xff\\xfe"}, {"имя", "имя"},
    };
    for (const auto& [raw, shown] : escaped) EXPECT_EQ(display_text(raw), shown) << raw;
    EXPECT_EQ(display_text(std::string(10000, 'a'), 100), std::string(100, 'a') + "…");

    // One unit per character, so widths are character counts.
    auto measure = [](std::string_view t) {
        float n = 0;
        for (unsigned char c : t) n += (c & 0xC0) != 0x80 ? 1.0f : 0.0f;
        return n;
    };
    struct Case {
        std::string text;
        float width;
        std::string fitted;
    };
    // When the text fits it is kept whole. Otherwise the fitted text is cut so that it plus "…"
    // fits: width 10 keeps 9 characters and width 6 keeps 5. At width 0.5 only "…" is returned,
    // even though it measures 1.
    const std::vector<Case> cases = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"a much longer name.txt", 10, "a much lo…"},
        {"длинное имя файла", 6, "длинн…"},
        {"abc", 0.5f, "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(fit_text(c.text, c.width, measure), c.fitted) << c.text;
}

}  // namespace
}  // namespace varnolt::sftp_ui
