// The App's frame fixture: a temporary data directory, a small tree, fake
// sessions that never touch the network, and helpers that find the items of
// the sidebar, popups and the tab row by hovering along a line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "gui_harness.h"

namespace varnolt::testing {

inline Connection conn(std::string name, std::string jump = "") {
    Connection c;
    c.name = std::move(name);
    c.host = c.name + ".example";
    c.user = "u";
    c.jump = std::move(jump);
    return c;
}

// Sessions that never touch the network: the test holds the event senders.
struct FakeSessions {
    std::vector<SessionParams> started;
    std::vector<Sender<SessionEvent>> events;
    std::vector<Receiver<SessionCommand>> commands;

    SessionStarter starter() {
        return [this](SessionParams p) {
            SessionEnds ends;
            auto [cmd_tx, cmd_rx] = make_queue<SessionCommand>();
            auto [ev_tx, ev_rx] = make_queue<SessionEvent>();
            auto [sftp_tx, sftp_rx] = make_queue<SftpCommand>();
            auto [sev_tx, sev_rx] = make_queue<SftpEvent>();
            ends.commands = std::move(cmd_tx);
            ends.events = std::move(ev_rx);
            ends.sftp_commands = std::move(sftp_tx);
            ends.sftp_events = std::move(sev_rx);
            started.push_back(std::move(p));
            events.push_back(std::move(ev_tx));
            commands.push_back(std::move(cmd_rx));
            return ends;
        };
    }
};

class AppFrames : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("varnolt-app-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        StartupState st;
        st.tree = Folder{"Подключения", {Folder{"Prod", {}, {conn("db")}}}, {conn("web"), conn("gw")}};
        app_ = std::make_unique<App>(Waker([] {}), std::move(st), dir_);
        app_->session_starter = sessions_.starter();
        app_->write_settings = [this](const Settings& s) {
            ++settings_writes_;
            return save_settings(dir_ / "settings.toml", s);
        };
        gui_.input.waker = Waker([] {});
        gui_.frames(*app_, 2);
    }
    void TearDown() override {
        app_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Sidebar items top to bottom: root header, subfolder headers, rows.
    std::vector<ImVec2> sidebar_items() {
        ImGuiWindow* w = GuiHarness::window_named("tree/tree_scroll");
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        const float x = w->Pos.x + 60;
        return gui_.items_along(*app_, ImVec2(x, w->Pos.y + 1), ImVec2(x, w->Pos.y + 160), 160);
    }
    std::vector<ImVec2> popup_items() {
        gui_.frames(*app_, 2);  // a popup sizes itself in its first frames
        ImGuiWindow* w = GuiHarness::open_popup();
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        const float x = w->Pos.x + 20;
        return gui_.items_along(*app_, ImVec2(x, w->Pos.y + 1), ImVec2(x, w->Pos.y + w->Size.y - 1), 120);
    }
    // The menu bar's items left to right (no menu may be open).
    std::vector<ImVec2> menu_bar_items() {
        ImGuiWindow* w = GuiHarness::window_named("menu");
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        const float y = w->Pos.y + w->Size.y * 0.5f;
        auto items = gui_.items_along(*app_, ImVec2(w->Pos.x + 1, y), ImVec2(w->Pos.x + 700, y), 350);
        gui_.move(*app_, ImVec2(500, 600));  // away, so nothing stays hovered
        return items;
    }
    // Opens the bar's menu number `index` and returns its items.
    std::vector<ImVec2> open_menu(std::size_t index) {
        const auto bar = menu_bar_items();
        EXPECT_LT(index, bar.size());
        if (index >= bar.size()) return {};
        gui_.click(*app_, bar[index]);
        return popup_items();
    }
    Settings saved_settings() { return load_settings(dir_ / "settings.toml"); }
    std::vector<ImVec2> tab_items() {
        ImGuiWindow* w = GuiHarness::window_named("central");
        EXPECT_NE(w, nullptr);
        if (!w) return {};
        const float y = w->Pos.y + ImGui::GetStyle().WindowPadding.y + 8;
        return gui_.items_along(*app_, ImVec2(w->Pos.x + 1, y), ImVec2(w->Pos.x + 400, y), 400);
    }
    Folder saved_tree() {
        auto loaded = load_connections(dir_ / "connections.toml");
        EXPECT_TRUE(loaded.ok() && loaded->has_value());
        return loaded.ok() && loaded->has_value() ? **loaded : Folder{};
    }

    std::filesystem::path dir_;
    int settings_writes_ = 0;
    FakeSessions sessions_;
    GuiHarness gui_;
    std::unique_ptr<App> app_;
};

}  // namespace varnolt::testing
