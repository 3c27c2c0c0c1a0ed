// What the App keeps right across frames: the status line's own row, a
// connections.toml that failed to load, typed secrets that must not linger
// in ImGui, and names that hold ImGui's "##".
#include <gtest/gtest.h>

#include <fstream>

#include "app_fixture.h"
#include "base/file.h"
#include "config/connections_file.h"
#include "config/settings_file.h"
#include "vault/flows.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::AppFrames;
using testing::conn;
using testing::GuiHarness;

// This is the same fixture under its own suite name.
class AppState : public AppFrames {};

TEST_F(AppState, TheStatusLineHasARowTheTerminalNeverCovers) {
    app_->open_tab(conn("web"));
    // The cases are a one-line message and a 4000-character text that must scroll inside its row.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"one line", "Пароль: не удалось расшифровать пароль"},
        {"a long chain", std::string(4000, 'x')},
    };
    for (const auto& c : cases) {
        app_->status = c.text;
        gui_.frames(*app_, 2);
        ImGuiWindow* status = GuiHarness::window_named("status");
        ImGuiWindow* central = GuiHarness::window_named("central");
        ASSERT_NE(status, nullptr) << c.what;
        ASSERT_NE(central, nullptr) << c.what;
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        // The checks are: central ends above the status row, the row fits inside the display, it
        // is taller than one text line, it is at most a third of the display height plus one, and
        // it starts at central's x.
        EXPECT_LE(central->Pos.y + central->Size.y, status->Pos.y) << c.what;
        EXPECT_LE(status->Pos.y + status->Size.y, display.y) << c.what;
        EXPECT_GT(status->Size.y, ImGui::GetTextLineHeight()) << c.what;
        EXPECT_LE(status->Size.y, display.y / 3 + 1) << c.what << ": a long text scrolls in its row";
        EXPECT_EQ(status->Pos.x, central->Pos.x) << c.what << ": under the central panel, not the sidebar";
    }
    // With an empty status the window is not drawn, and central reaches the bottom of the display.
    app_->status.clear();
    gui_.frames(*app_, 2);
    EXPECT_EQ(GuiHarness::window_named("status"), nullptr);
    ImGuiWindow* central = GuiHarness::window_named("central");
    EXPECT_EQ(central->Pos.y + central->Size.y, ImGui::GetIO().DisplaySize.y);
}

TEST_F(AppState, ABrokenConnectionsFileIsKeptBeforeTheFirstSave) {
    const std::string broken = "name = \"Подключения\"\n[[connections]]\nname = \"мой\"\nhost = \"h\"\n";  // no user
    std::ofstream(dir_ / "connections.toml") << broken;
    // The fixture's App is replaced by one built from load_startup_state, so the load failure of
    // the broken file is reported.
    app_.reset();
    app_ = std::make_unique<App>(Waker([] {}), load_startup_state(dir_, std::nullopt), dir_);
    EXPECT_TRUE(app_->status.starts_with("Не удалось загрузить подключения: разбор ")) << app_->status;
    // The tree falls back to no connections.
    EXPECT_TRUE(app_->tree.connections.empty());
    gui_.frames(*app_, 2);
    EXPECT_EQ(read_file(dir_ / "connections.toml").value(), broken) << "nothing is written at start";

    // The first save keeps the broken text under a name beginning connections.toml.broken-, and
    // the status line points to it.
    app_->apply_action(tree_action::NewFolder{{}});
    gui_.frame(*app_);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().starts_with("connections.toml.broken-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]).value(), broken);
    EXPECT_EQ(app_->status, kept_broken_notice(kept[0]));
    // The new connections.toml holds the one new folder.
    EXPECT_EQ(load_connections(dir_ / "connections.toml").value()->folders.size(), 1u);

    app_->apply_action(tree_action::NewFolder{{}});  // later saves keep nothing more
    gui_.frame(*app_);
    EXPECT_EQ(app_->status, "");
    // The directory now holds just connections.toml and the single kept copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A settings.toml with one value of the wrong type: the other values are in
// effect, the status line names the key, and the user's file is kept aside
// before the first change writes over it.
TEST_F(AppState, ADamagedSettingsFileKeepsItsGoodValuesAndIsKept) {
    // paste_confirm has a string where a bool is expected. The other three keys are valid.
    const std::string damaged = "font_size = 18\nscheme = 2\nrenderer = \"opengl\"\npaste_confirm = \"no\"\n";
    std::ofstream(dir_ / "settings.toml") << damaged;
    app_.reset();
    app_ = std::make_unique<App>(Waker([] {}), load_startup_state(dir_, std::nullopt), dir_);
    EXPECT_EQ(app_->settings.font_size, 18.0f);
    EXPECT_EQ(app_->settings.scheme, 2u);
    EXPECT_EQ(app_->settings.renderer, "opengl");
    // paste_confirm keeps its default, which is true here.
    EXPECT_TRUE(app_->settings.paste_confirm);
    EXPECT_TRUE(app_->status.starts_with("settings.toml: invalid type for key `paste_confirm`")) << app_->status;
    gui_.frames(*app_, 2);
    EXPECT_EQ(read_file(dir_ / "settings.toml").value(), damaged) << "nothing is written at start";

    app_->settings.auto_copy = false;
    // write_settings is the fixture's hook, which saves to settings.toml. After the write and one
    // frame, the damaged file is found kept aside.
    ASSERT_TRUE(app_->write_settings(app_->settings).ok());
    gui_.frame(*app_);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir_))
        if (e.path().filename().string().starts_with("settings.toml.broken-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]).value(), damaged);
    EXPECT_TRUE(app_->status.ends_with(kept_settings_notice(kept[0]))) << app_->status;
    // The saved file holds the good values loaded at start together with the change.
    const Settings saved = load_settings(dir_ / "settings.toml");
    EXPECT_EQ(saved.font_size, 18.0f);
    EXPECT_EQ(saved.renderer, "opengl");
    EXPECT_FALSE(saved.auto_copy);
}

TEST_F(AppState, AfterUnlockTheLoadFailureIsStillShown) {
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    // A separate Vault enables the master password on disk with a small Argon2 cost. The App built
    // afterwards then starts locked.
    Vault setup;
    Folder tree = default_tree();
    ASSERT_TRUE(enable_master_password(setup, tree, VaultFiles::in(dir_), Secret("correct horse battery"),
                                       Secret("correct horse battery"), Argon2Cost{256, 1, 1})
                    .ok());
    std::ofstream(dir_ / "connections.toml") << "name = ";  // broken after the fact
    app_.reset();
    app_ = std::make_unique<App>(Waker([] {}), load_startup_state(dir_, std::nullopt), dir_);
    // This is the load failure reported at start, before unlocking.
    const std::string failure = app_->status;
    ASSERT_TRUE(failure.starts_with("Не удалось загрузить подключения: ")) << failure;

    gui_.frames(*app_, 2);
    ASSERT_NE(GuiHarness::window_named("##unlock"), nullptr);
    gui_.type(*app_, "correct horse battery");  // the field has the focus
    gui_.press_key(*app_, GuiHarness::kEnter);
    gui_.frames(*app_, 2);
    EXPECT_FALSE(app_->vault.vault.locked());
    // Unlocking leaves the load failure in the status line, and its window is drawn.
    EXPECT_EQ(app_->status, failure);
    EXPECT_NE(GuiHarness::window_named("status"), nullptr);
}

TEST_F(AppState, TypedSecretsLeaveNoCopyInImGui) {
    // The prompt of a keyboard-interactive login: typed, corrected, sent with Enter.
    app_->open_tab(conn("web"));
    // An AuthPrompt event with a single prompt.
    sessions_.events[0].push(SessionEvent{SessionEvent::AuthPrompt{"web", {{"Пароль:", true}}}});
    gui_.frames(*app_, 3);
    ASSERT_TRUE(app_->tabs[0].auth_prompt);
    // Typing and then two backspaces leave "hunter7" in the field.
    gui_.type(*app_, "hunter7Qz");
    gui_.press_key(*app_, GuiHarness::kBackspace);
    gui_.press_key(*app_, GuiHarness::kBackspace);
    // Before Enter, ImGui's buffers still hold the text, which shows that imgui_holds can find it.
    EXPECT_TRUE(GuiHarness::imgui_holds("hunter7")) << "the check sees ImGui's copies";
    gui_.press_key(*app_, GuiHarness::kEnter);
    EXPECT_FALSE(app_->tabs[0].auth_prompt);
    std::optional<SessionCommand> sent;
    while (auto c = sessions_.commands[0].try_pop())
        if (std::holds_alternative<SessionCommand::Answers>(c->value)) sent = std::move(c);
    ASSERT_TRUE(sent);
    const auto& answers = std::get<SessionCommand::Answers>(sent->value).answers;
    ASSERT_TRUE(answers && answers->size() == 1);
    EXPECT_EQ((*answers)[0].view(), "hunter7");
    // After Enter, neither the answer nor the deleted tail, in any of these pieces or orders,
    // remains in ImGui's memory.
    for (const char* left : {"hunter7", "Qz", "zQ", "Q"}) EXPECT_FALSE(GuiHarness::imgui_holds(left)) << left;

    // A prompt dropped with its session while being typed into.
    sessions_.events[0].push(SessionEvent{SessionEvent::AuthPrompt{"web", {{"Пароль:", true}}}});
    gui_.frames(*app_, 3);
    gui_.type(*app_, "dropped9");
    // Closing the session drops the prompt while it is being typed into, and the typed text must
    // not linger.
    sessions_.events[0].push(SessionEvent{SessionEvent::Closed{}});
    gui_.frames(*app_, 2);
    EXPECT_FALSE(GuiHarness::imgui_holds("dropped9"));

    // The editor's password field, then "Сохранить".
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    // With no tab active, central shows the editor. Here it is selected on the root's first
    // connection, web.
    app_->active_tab.reset();
    app_->apply_action(tree_action::SelectConnection{{}, 0});
    gui_.frames(*app_, 2);
    ImGuiWindow* central = GuiHarness::window_named("central");
    ASSERT_NE(central, nullptr);
    const float fields_x = central->Pos.x + 200;
    const auto fields =
        gui_.items_along(*app_, ImVec2(fields_x, central->Pos.y + 30), ImVec2(fields_x, central->Pos.y + 330), 300);
    ASSERT_GE(fields.size(), 7u);
    // fields[4] is the password field.
    gui_.click(*app_, fields[4]);
    gui_.type(*app_, "editor5Wx");
    gui_.press_key(*app_, GuiHarness::kBackspace);
    gui_.press_key(*app_, GuiHarness::kBackspace);
    EXPECT_EQ(app_->editor.password.view(), "editor5");
    const float buttons_x = central->Pos.x + 30;
    const auto left =
        gui_.items_along(*app_, ImVec2(buttons_x, central->Pos.y + 30), ImVec2(buttons_x, central->Pos.y + 400), 370);
    ASSERT_FALSE(left.empty());
    gui_.click(*app_, left.back());  // "Сохранить"
    // The save stored the password in encrypted form.
    EXPECT_FALSE(app_->tree.connections[0].password_enc.empty());
    for (const char* left_over : {"editor5", "Wx", "xW"}) EXPECT_FALSE(GuiHarness::imgui_holds(left_over)) << left_over;
}

// ImGui would cut a label at "##"; names are drawn whole. Names of the same
// length give the same number of vertices only when every glyph is drawn.
TEST_F(AppState, NamesHoldingHashesAreShownWhole) {
    // This draws two frames and counts the vertices in the window's draw list.
    const auto vertices = [&](const char* window) {
        gui_.frames(*app_, 2);
        ImGuiWindow* w = GuiHarness::window_named(window);
        EXPECT_NE(w, nullptr) << window;
        return w ? w->DrawList->VtxBuffer.Size : 0;
    };
    const struct {
        const char* window;
        std::function<void(const std::string&)> name;
    } places[] = {
        {"tree/tree_scroll", [&](const std::string& n) { app_->tree.connections[0].name = n; }},
        {"central", [&](const std::string& n) { app_->tabs[0].title = n; }},
        {"central", [&](const std::string& n) { app_->editor.working->jump = n; }},  // the jump host's preview
    };
    app_->open_tab(conn("web"));
    for (std::size_t i = 0; i < std::size(places); ++i) {
        // The jump-host preview needs the editor, so the tab is deselected and gw is selected.
        if (i == 2) {
            app_->active_tab.reset();
            app_->apply_action(tree_action::SelectConnection{{}, 1});
        }
        // A name with "##" must give the same vertex count as one of equal length without it. The
        // shorter "ab" must give fewer, which proves the count follows the text.
        places[i].name("ab##cd##ef");
        const int hashes = vertices(places[i].window);
        places[i].name("abxxcdyyef");
        EXPECT_EQ(vertices(places[i].window), hashes) << i;
        places[i].name("ab");
        EXPECT_LT(vertices(places[i].window), hashes) << i << ": the check sees the text";
    }
}

}  // namespace
}  // namespace varnolt
