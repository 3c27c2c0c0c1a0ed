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

SftpPanel listed(std::string folder, std::vector<RemoteEntry> entries) {
    SftpPanel p;
    p.first_listing_requested = true;
    apply_event(p, {SftpEvent::Listing{std::move(folder), std::move(entries)}});
    return p;
}

template <class C>
const C* as(const std::vector<SftpCommand>& commands, std::size_t i = 0) {
    return i < commands.size() ? std::get_if<C>(&commands[i].value) : nullptr;
}

struct FakeServices {
    std::vector<fs::path> files;
    std::optional<fs::path> folder;
    std::vector<std::string> titles;
    std::vector<std::optional<fs::path>> starts;
    std::string clipboard;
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

TEST(SftpPanel, ListingsSortFoldersFirstByLowerCaseNameAndKeepTheServersOrderOnTies) {
    SftpPanel p = listed("/x", {entry("b.txt"), entry("Яблоко"), entry("zdir", true), entry("а"), entry("B.txt"),
                                entry("Adir", true), entry("a.txt"), entry("\xff")});
    EXPECT_EQ(names(p), (std::vector<std::string>{"Adir", "zdir", "a.txt", "b.txt", "B.txt", "а", "Яблоко", "\xff"}));
    EXPECT_EQ(p.current_folder, "/x");
    EXPECT_EQ(p.path_text, "/x");
    EXPECT_FALSE(p.loading);
}

TEST(SftpPanel, SelectionSurvivesARelistingOfTheSameFolderOnly) {
    SftpPanel p = listed("/x", {entry("a"), entry("b"), entry("c")});
    p.selection = {"a", "c"};
    p.anchor = 2;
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
    apply_event(p, {SftpEvent::Error{"No such file"}});
    EXPECT_EQ(p.status, "No such file");
    EXPECT_FALSE(p.loading);

    auto refresh = apply_event(p, {SftpEvent::Refresh{}});
    ASSERT_TRUE(refresh.has_value());
    EXPECT_EQ(std::get<SftpCommand::List>(refresh->value).path, "/x");
    EXPECT_TRUE(p.loading);
    EXPECT_EQ(p.status, "");

    apply_event(p, {SftpEvent::Progress{7, 0, 100, "a.txt"}});
    apply_event(p, {SftpEvent::Progress{8, 0, 0, "b и ещё 1"}});
    apply_event(p, {SftpEvent::Progress{7, 50, 120, "ignored"}});
    apply_event(p, {SftpEvent::TransferDone{8, false, "отказ"}});
    apply_event(p, {SftpEvent::TransferDone{9, true, "сохранено в /d"}});
    using S = Transfer::State;
    const std::vector<Transfer> expected = {
        {S::Running, "", "a.txt", 7, 50, 120},
        {S::Failed, "отказ", "b и ещё 1", 8, 0, 0},
        {S::Succeeded, "сохранено в /d", "", 9, 0, 0},
    };
    EXPECT_EQ(p.transfers, expected);

    // "Очистить завершённые" keeps the running one and empties the status.
    p.status = "old";
    PanelOutcome clear;
    clear.clear_finished = true;
    FakeServices fake;
    resolve(p, clear, fake.get());
    ASSERT_EQ(p.transfers.size(), 1u);
    EXPECT_EQ(p.transfers[0].id, 7u);
    EXPECT_EQ(p.status, "");
    p.status = "again";
    PanelOutcome hide;
    hide.hide_status = true;
    resolve(p, hide, fake.get());
    EXPECT_EQ(p.status, "");
}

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
        SftpPanel p = listed("/x", {entry("a"), entry("b"), entry("c"), entry("d"), entry("e")});
        FakeServices fake;
        for (const Step& s : c.steps) {
            PanelOutcome o;
            o.clicks.push_back(s.click);
            EXPECT_TRUE(resolve(p, o, fake.get()).empty());
            EXPECT_EQ(p.selection, s.selection);
            EXPECT_EQ(p.anchor, s.anchor);
        }
    }
}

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
    auto up = one({std::nullopt, RowClick::Kind::Double});
    EXPECT_EQ(as<SftpCommand::List>(up)->path, "/");
    EXPECT_TRUE(one({std::nullopt, RowClick::Kind::Primary}).empty());

    SftpPanel root = listed("/", {entry("etc", true)});
    PanelOutcome o;
    o.clicks.push_back({0, RowClick::Kind::Double});
    EXPECT_EQ(as<SftpCommand::List>(resolve(root, o, fake.get()))->path, "/etc");
}

TEST(SftpPanel, ToolbarButtons) {
    FakeServices fake;
    auto press = [&](SftpPanel& p, ToolbarButton b) {
        PanelOutcome o;
        o.button = b;
        return resolve(p, o, fake.get());
    };
    SftpPanel p = listed("/home/u", {entry("zlink", true, true), entry("d", true), entry("f")});
    p.download_folder = "/dl";
    EXPECT_EQ(as<SftpCommand::List>(press(p, ToolbarButton::Up))->path, "/home");
    EXPECT_EQ(as<SftpCommand::List>(press(p, ToolbarButton::Refresh))->path, "/home/u");
    EXPECT_TRUE(press(p, ToolbarButton::Download).empty());  // nothing selected
    press(p, ToolbarButton::Delete);
    EXPECT_FALSE(p.confirmation.has_value());

    p.selection = {"f", "zlink", "d"};
    auto dl = press(p, ToolbarButton::Download);
    ASSERT_NE(as<SftpCommand::Download>(dl), nullptr);
    const auto& items = as<SftpCommand::Download>(dl)->items;
    ASSERT_EQ(items.size(), 3u);  // in listing order
    EXPECT_EQ(items[0].remote_path, "/home/u/d");
    EXPECT_TRUE(items[0].is_dir);
    EXPECT_EQ(items[1].remote_path, "/home/u/zlink");
    EXPECT_TRUE(items[1].is_dir);
    EXPECT_FALSE(items[2].is_dir);

    press(p, ToolbarButton::Delete);
    ASSERT_TRUE(p.confirmation.has_value());
    const auto& del = std::get<DeleteConfirmation>(*p.confirmation).items;
    ASSERT_EQ(del.size(), 3u);
    EXPECT_TRUE(del[0].recursive);   // a folder
    EXPECT_FALSE(del[1].recursive);  // a link to a folder: only the link goes
    EXPECT_FALSE(del[2].recursive);

    press(p, ToolbarButton::NewFolder);
    ASSERT_TRUE(p.new_folder.has_value());
    EXPECT_EQ(p.new_folder->text, "");

    SftpPanel root = listed("/", {});
    EXPECT_TRUE(press(root, ToolbarButton::Up).empty());

    PanelOutcome typed;
    typed.path_entered = "  /etc  ";
    EXPECT_EQ(as<SftpCommand::List>(resolve(p, typed, fake.get()))->path, "/etc");
}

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

    // The overwrite goes to the folder current when the user agrees.
    p.confirmation = OverwriteConfirmation{{"/l/a.txt"}, {"a.txt"}};
    apply_event(p, {SftpEvent::Listing{"/elsewhere", {}}});
    auto up = answer(DialogResult::Accept);
    ASSERT_NE(as<SftpCommand::Upload>(up), nullptr);
    EXPECT_EQ(as<SftpCommand::Upload>(up)->remote_dir, "/elsewhere");
    EXPECT_TRUE(answer(DialogResult::Open).empty());
}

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
        p.new_folder = NewFolderDialog{c.text};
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
    EXPECT_TRUE(resolve(p, to, fake.get()).empty());  // cancelled
    EXPECT_EQ(fake.starts.back(), std::optional<fs::path>("/dl"));
    fake.folder = fs::path("/chosen");
    auto dl = resolve(p, to, fake.get());
    ASSERT_NE(as<SftpCommand::Download>(dl), nullptr);
    EXPECT_EQ(as<SftpCommand::Download>(dl)->destination, fs::path("/chosen"));
    EXPECT_EQ(p.download_folder, fs::path("/chosen"));

    PanelOutcome del;
    del.menu = MenuChoice::Delete;
    resolve(p, del, fake.get());
    EXPECT_EQ(std::get<DeleteConfirmation>(*p.confirmation).items.size(), 2u);
}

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
    EXPECT_EQ(permissions_text(040755, true), "drwxr-xr-x  (755)");
    EXPECT_EQ(permissions_text(0104751, false), "-rwxr-x--x  (4751)");
    EXPECT_EQ(permissions_text(0100000, false), "----------  (0)");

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

}  // namespace
}  // namespace varnolt::sftp_ui
