// The SFTP panel inside real frames of the App (window-less ImGui): its place
// beside the terminal, the events the frame loop feeds it, what it sends,
// files dropped on the window, reconnects, and a folder of 100,000 entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.h"
#include "gui_harness.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::GuiHarness;

// A session that never touches the network: the test holds the other ends.
struct FakeSession {
    std::vector<Sender<SftpEvent>> sftp_events;
    std::vector<Receiver<SftpCommand>> sftp_commands;
    std::vector<Sender<SessionEvent>> events;
    std::vector<Receiver<SessionCommand>> commands;

    SessionStarter starter() {
        return [this](SessionParams p) {
            EXPECT_TRUE(static_cast<bool>(p.sftp_worker));  // the session can serve SFTP
            auto [cmd_tx, cmd_rx] = make_queue<SessionCommand>();
            auto [ev_tx, ev_rx] = make_queue<SessionEvent>();
            auto [sftp_tx, sftp_rx] = make_queue<SftpCommand>();
            auto [sev_tx, sev_rx] = make_queue<SftpEvent>();
            events.push_back(std::move(ev_tx));
            commands.push_back(std::move(cmd_rx));
            sftp_commands.push_back(std::move(sftp_rx));
            sftp_events.push_back(std::move(sev_tx));
            return SessionEnds{std::move(cmd_tx), std::move(ev_rx), std::move(sftp_tx), std::move(sev_rx)};
        };
    }
    std::vector<SftpCommand> sent(std::size_t session = 0) {
        std::vector<SftpCommand> out;
        while (auto c = sftp_commands.at(session).try_pop()) out.push_back(std::move(*c));
        return out;
    }
};

RemoteEntry entry(std::string name, bool dir = false) {
    RemoteEntry e;
    e.name = std::move(name);
    e.is_dir = dir;
    e.size = 1536;
    e.permissions = dir ? 040755 : 0100644;
    e.mtime = 1700000000;
    return e;
}

class SftpInApp : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("varnolt-sftp-app-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        app_ = std::make_unique<App>(Waker([] {}), StartupState{}, dir_);
        app_->session_starter = sessions_.starter();
        app_->sftp_services.set_clipboard = [this](const std::string& t) { clipboard_ = t; };
        app_->sftp_services.pick_files = [] { return std::vector<fs::path>{}; };
        app_->sftp_services.pick_folder = [](const std::string&, const std::optional<fs::path>&) {
            return std::optional<fs::path>();
        };
        gui_.input.waker = Waker([] {});
        gui_.frames(*app_, 2);
        Connection c;
        c.name = "srv";
        c.host = "srv.example";
        c.user = "u";
        app_->open_tab(c);
        gui_.frames(*app_, 1);
    }
    void TearDown() override {
        app_.reset();
        fs::remove_all(dir_);
    }
    Tab& tab() { return app_->tabs.at(0); }
    void listing(std::string path, std::vector<RemoteEntry> entries, std::size_t session = 0) {
        sessions_.sftp_events.at(session).push({SftpEvent::Listing{std::move(path), std::move(entries)}});
        gui_.frames(*app_, 2);
    }
    static ImGuiWindow* panel_window() { return GuiHarness::window_named("central/sftp_panel"); }
    static ImGuiWindow* window_containing(const char* part) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).find(part) != std::string::npos) return w;
        return nullptr;
    }
    static ImGuiWindow* entries_window() { return window_containing("##entries"); }

    fs::path dir_;
    FakeSession sessions_;
    GuiHarness gui_;
    std::unique_ptr<App> app_;
    std::string clipboard_;
};

TEST_F(SftpInApp, ThePanelSitsBesideTheTerminalAndAsksForTheStartFolderOnce) {
    EXPECT_EQ(panel_window(), nullptr);  // hidden until the toggle
    EXPECT_TRUE(sessions_.sent().empty());
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    ImGuiWindow* panel = panel_window();
    ASSERT_NE(panel, nullptr);
    EXPECT_FLOAT_EQ(panel->Size.x, 400.0f);
    ImGuiWindow* terminal = GuiHarness::window_named("central/##terminal");
    ASSERT_NE(terminal, nullptr);
    EXPECT_GE(terminal->Pos.x, panel->Pos.x + panel->Size.x);
    auto sent = sessions_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SftpCommand::List>(sent[0].value).path, ".");
    gui_.frames(*app_, 3);
    EXPECT_TRUE(sessions_.sent().empty());
}

TEST_F(SftpInApp, EventsAreDrainedIntoThePanelAndARefreshListsAgain) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    sessions_.sent();
    listing("/home/u", {entry("b.txt"), entry("docs", true)});
    EXPECT_EQ(tab().sftp.current_folder, "/home/u");
    ASSERT_EQ(tab().sftp.entries.size(), 2u);
    EXPECT_EQ(tab().sftp.entries[0].name, "docs");
    sessions_.sftp_events[0].push({SftpEvent::Progress{3, 10, 100, "big.iso"}});
    sessions_.sftp_events[0].push({SftpEvent::Refresh{}});
    gui_.frames(*app_, 1);
    auto sent = sessions_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SftpCommand::List>(sent[0].value).path, "/home/u");
    ASSERT_EQ(tab().sftp.transfers.size(), 1u);
    EXPECT_NE(window_containing("/sftp_transfers"), nullptr);
    // Events reach a hidden panel too.
    tab().sftp.shown = false;
    sessions_.sftp_events[0].push({SftpEvent::Error{"отказ"}});
    gui_.frames(*app_, 1);
    EXPECT_EQ(tab().sftp.status, "отказ");
}

TEST_F(SftpInApp, NamesNeedingNewGlyphsAskForTheFrameThatBakesThem) {
    gui_.app_fonts = true;
    tab().sftp.shown = true;
    gui_.frames(*app_, 3);
    sessions_.sent();
    // The toolbar's and transfer list's marks are baked from the start.
    for (ImWchar mark : {0x2B06, 0x27F3, 0x2714, 0x2716})
        EXPECT_NE(ImGui::GetIO().Fonts->Fonts[0]->FindGlyphNoFallback(mark), nullptr) << mark;
    // Frames run only on input: a listing drained in a frame must ask for the
    // next one, or its names stay unbaked until the mouse moves.
    int redraws = 0;
    gui_.input.waker = Waker([&] { ++redraws; });
    sessions_.sftp_events[0].push({SftpEvent::Listing{"/srv/データ", {entry("ノート.txt"), entry("ज्ञान")}}});
    gui_.frames(*app_, 1);
    EXPECT_GT(redraws, 0);
    gui_.frames(*app_, 1);  // bakes what it can; a glyph no font has is not asked again
    redraws = 0;
    gui_.frames(*app_, 3);
    EXPECT_EQ(redraws, 0);
    gui_.input.waker = Waker([] {});
}

TEST_F(SftpInApp, ReconnectGivesAFreshPanelThatKeepsItsToggle) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    listing("/home/u", {entry("x")});
    tab().sftp.selection = {"x"};
    tab().sftp.status = "old error";
    sessions_.events[0].push({SessionEvent::Closed{std::nullopt}});
    gui_.frames(*app_, 1);
    app_->reconnect_tab(0);
    EXPECT_TRUE(tab().sftp.shown);
    EXPECT_TRUE(tab().sftp.entries.empty());
    EXPECT_TRUE(tab().sftp.selection.empty());
    EXPECT_EQ(tab().sftp.status, "");
    EXPECT_EQ(tab().sftp.current_folder, "");
    gui_.frames(*app_, 2);
    auto sent = sessions_.sent(1);  // the new session is asked for the start folder
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SftpCommand::List>(sent[0].value).path, ".");
}

TEST_F(SftpInApp, FilesDroppedOnTheWindowAreUploadedToTheCurrentFolder) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    listing("/srv", {entry("taken.txt")});
    sessions_.sent();
    gui_.input.dropped_files = {"/local/new.txt"};
    gui_.frames(*app_, 1);
    gui_.input.dropped_files.clear();
    auto sent = sessions_.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& up = std::get<SftpCommand::Upload>(sent[0].value);
    EXPECT_EQ(up.remote_dir, "/srv");
    EXPECT_EQ(up.local_paths, std::vector<fs::path>{"/local/new.txt"});

    gui_.input.dropped_files = {"/local/taken.txt"};
    gui_.frames(*app_, 1);
    gui_.input.dropped_files.clear();
    gui_.frames(*app_, 2);
    EXPECT_TRUE(sessions_.sent().empty());
    EXPECT_NE(GuiHarness::window_named("Перезапись"), nullptr);
}

TEST_F(SftpInApp, RowsTakeClicksAndTheContextMenuActsOnTheSelection) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    listing("/x", {entry("a"), entry("b"), entry("c")});
    ImGuiWindow* list = entries_window();
    ASSERT_NE(list, nullptr);
    const float x = list->Pos.x + 60;
    auto rows = gui_.items_along(*app_, ImVec2(x, list->Pos.y + 1), ImVec2(x, list->Pos.y + 200), 200);
    ASSERT_GE(rows.size(), 4u);  // the parent row, then a, b, c
    gui_.click(*app_, rows[1]);
    EXPECT_EQ(tab().sftp.selection, (std::set<std::string>{"a"}));
    ImGui::GetIO().KeyShift = true;
    gui_.click(*app_, rows[3]);
    ImGui::GetIO().KeyShift = false;
    EXPECT_EQ(tab().sftp.selection, (std::set<std::string>{"a", "b", "c"}));
    // Frames run only on input: the right click asks for the ones its menu
    // needs to appear without waiting for the mouse to move.
    int redraws = 0;
    gui_.input.waker = Waker([&] { ++redraws; });
    gui_.click(*app_, rows[2], 1);  // inside the selection: it stays
    EXPECT_EQ(tab().sftp.selection.size(), 3u);
    EXPECT_GT(redraws, 0);
    gui_.input.waker = Waker([] {});
    gui_.frames(*app_, 2);
    ImGuiWindow* menu = GuiHarness::open_popup();
    ASSERT_NE(menu, nullptr);
    const float mx = menu->Pos.x + 20;
    auto items = gui_.items_along(*app_, ImVec2(mx, menu->Pos.y + 1), ImVec2(mx, menu->Pos.y + menu->Size.y - 1), 120);
    ASSERT_EQ(items.size(), 5u);
    gui_.click(*app_, items[3]);  // "Копировать путь"
    EXPECT_EQ(clipboard_, "/x/a\n/x/b\n/x/c");
    EXPECT_EQ(GuiHarness::open_popup(), nullptr);

    // Double click on the parent row goes up.
    sessions_.sent();
    gui_.double_click(*app_, rows[0]);
    auto sent = sessions_.sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::get<SftpCommand::List>(sent.back().value).path, "/");
}

TEST_F(SftpInApp, ThePanelOpensWhereTheShellIsAndFollowsWhenAsked) {
    // A shell that reports nothing: the folder its prompt line shows.
    sessions_.events[0].push({SessionEvent::Output{"Welcome\r\nu@srv:~/src$ "}});
    gui_.frames(*app_, 1);
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    auto sent = sessions_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SftpCommand::List>(sent[0].value).path, "~/src");
    listing("/home/u/src", {});

    // What the shell reports (OSC 7) counts over the prompt; not following,
    // it moves nothing until asked.
    sessions_.events[0].push({SessionEvent::Output{"\x1b]7;file://srv/var/log\x07\r\nu@srv:/var/log$ "}});
    gui_.frames(*app_, 2);
    EXPECT_TRUE(sessions_.sent().empty());
    EXPECT_EQ(tab().sftp.terminal_folder, "/var/log");
    tab().sftp.follow_terminal = true;  // as the check box sets it
    sessions_.events[0].push({SessionEvent::Output{"\x1b]7;file://srv/tmp\x07"}});
    gui_.frames(*app_, 2);
    sent = sessions_.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SftpCommand::List>(sent[0].value).path, "/tmp");

    // The choice to follow lasts as long as the tab, reconnects included.
    sessions_.events[0].push({SessionEvent::Closed{std::nullopt}});
    gui_.frames(*app_, 1);
    app_->reconnect_tab(0);
    EXPECT_TRUE(tab().sftp.follow_terminal);
}

TEST_F(SftpInApp, TheSessionsEndEndsWhatThePanelWaitsFor) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    listing("/x", {entry("a")});
    sessions_.sftp_events[0].push({SftpEvent::Refresh{}});
    gui_.frames(*app_, 1);
    EXPECT_TRUE(tab().sftp.loading);  // its listing never comes
    sessions_.events[0].push({SessionEvent::Closed{std::nullopt}});
    gui_.frames(*app_, 1);
    EXPECT_FALSE(tab().sftp.loading);
    EXPECT_EQ(tab().sftp.status, sftp_ui::kSessionClosed);
    EXPECT_TRUE(tab().sftp.session_closed);
}

TEST_F(SftpInApp, TheToolbarFitsAtThePanelsLeastWidth) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    listing("/x", {entry("a")});
    auto row_two = [&] {
        ImGuiWindow* panel = panel_window();
        const ImGuiStyle& style = ImGui::GetStyle();
        const float y = panel->Pos.y + ImGui::GetFrameHeight() * 1.5f + style.ItemSpacing.y;
        return gui_.items_along(*app_, ImVec2(panel->Pos.x + 1, y), ImVec2(panel->Pos.x + panel->Size.x - 1, y), 300);
    };
    // At the default width the check box follows the six buttons.
    EXPECT_EQ(row_two().size(), 7u);
    // Dragged to its least width, the buttons still fit on one row and the
    // check box takes the next.
    ImGuiWindow* panel = panel_window();
    const float grip_x = panel->Pos.x + panel->Size.x + 2;
    gui_.move(*app_, ImVec2(grip_x, panel->Pos.y + 200));
    gui_.press(*app_);
    gui_.drag_to(*app_, ImVec2(grip_x - 300, panel->Pos.y + 200));
    gui_.release(*app_);
    gui_.frames(*app_, 2);
    EXPECT_FLOAT_EQ(panel_window()->Size.x, sftp_ui::kPanelMinWidth);
    const auto buttons = row_two();
    ASSERT_EQ(buttons.size(), 6u);
    for (const ImVec2& b : buttons) EXPECT_LT(b.x, panel_window()->Pos.x + sftp_ui::kPanelMinWidth);
}

TEST_F(SftpInApp, AHundredThousandEntriesCostNoMoreToDrawThanAHundred) {
    tab().sftp.shown = true;
    gui_.frames(*app_, 2);
    auto vertices = [&](std::size_t count) {
        std::vector<RemoteEntry> many;
        for (std::size_t i = 0; i < count; ++i) many.push_back(entry("file" + std::to_string(i)));
        listing("/big", std::move(many));
        ImGuiWindow* list = entries_window();
        EXPECT_NE(list, nullptr);
        return list ? list->DrawList->VtxBuffer.Size : 0;
    };
    const int hundred = vertices(100);
    const int lots = vertices(100000);
    EXPECT_GT(hundred, 0);
    EXPECT_LE(lots, hundred + hundred / 4);
    EXPECT_EQ(tab().sftp.entries.size(), 100000u);
}

}  // namespace
}  // namespace varnolt
