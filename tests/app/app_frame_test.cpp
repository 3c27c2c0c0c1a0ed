// Real frames of the App in a window-less ImGui context: the flows that only
// exist in the GUI (double click, context menus, drag and drop, tab drags)
// and the frame loop's handling of session events.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app_fixture.h"
#include "shell/scale.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
using testing::AppFrames;
using testing::conn;
using testing::FakeSessions;
using testing::GuiHarness;

// The fixture's sidebar yields four items in this order: the root header, the Prod header, then
// the root's rows web and gw. Prod's own connection db does not appear as an item.
TEST_F(AppFrames, DoubleClickConnectsAndSingleClickOpensTheEditor) {
    const auto items = sidebar_items();
    ASSERT_EQ(items.size(), 4u);  // root, Prod, web, gw

    // A single click on gw only puts it into the editor's working copy. The empty started list
    // shows the click was not taken as a connect.
    gui_.click(*app_, items[3]);
    ASSERT_TRUE(app_->editor.working);
    EXPECT_EQ(app_->editor.working->name, "gw");
    EXPECT_TRUE(sessions_.started.empty());

    // A double click on web goes through the fake starter, which records the SessionParams so the
    // test can read them back.
    gui_.double_click(*app_, items[2]);
    ASSERT_EQ(sessions_.started.size(), 1u);
    const SessionParams& p = sessions_.started[0];
    EXPECT_EQ(p.target.name, "web");
    // The session is expected to start on an 80 by 24 grid.
    EXPECT_EQ(p.columns, 80);
    EXPECT_EQ(p.rows, 24);
    // web has no jump host, so its chain is empty.
    EXPECT_TRUE(p.chain.empty());
    EXPECT_TRUE(static_cast<bool>(p.waker));
    ASSERT_EQ(app_->tabs.size(), 1u);
    EXPECT_EQ(app_->tabs[0].title, "web");
    // Tab ids start at 1, and next_tab_id moves on to 2 once the first tab exists.
    EXPECT_EQ(app_->tabs[0].id, 1u);
    EXPECT_EQ(app_->active_tab, 0u);
    EXPECT_EQ(app_->next_tab_id, 2u);
}

TEST_F(AppFrames, ContextMenusQueueTreeActionsThatAreSaved) {
    auto items = sidebar_items();
    ASSERT_EQ(items.size(), 4u);

    // A click with button 1 on the root header opens its context menu.
    gui_.click(*app_, items[0], 1);
    auto entries = popup_items();
    ASSERT_EQ(entries.size(), 2u);  // the root can be neither renamed nor deleted
    gui_.click(*app_, entries[1]);  // "Новая папка"
    // The new folder is appended after Prod, and the action is written to connections.toml at
    // once, so the file equals the tree in memory.
    ASSERT_EQ(app_->tree.folders.size(), 2u);
    EXPECT_EQ(app_->tree.folders[1].name, "Новая папка");
    EXPECT_EQ(saved_tree(), app_->tree);

    // Positions are read again because the new folder added a header, giving five items. items[1]
    // is still Prod, whose menu has four entries.
    items = sidebar_items();
    ASSERT_EQ(items.size(), 5u);
    gui_.click(*app_, items[1], 1);
    EXPECT_EQ(popup_items().size(), 4u);
    gui_.click(*app_, ImVec2(5, 630));  // close the menu elsewhere
    // Two frames let the closed popup go away before the next context click.
    gui_.frames(*app_, 2);

    gui_.click(*app_, items[3], 1);  // "web"
    entries = popup_items();
    ASSERT_EQ(entries.size(), 3u);
    gui_.click(*app_, entries[1]);  // "Дублировать"
    // The copy is inserted right after its source at index 1, which pushes gw to index 2.
    ASSERT_EQ(app_->tree.connections.size(), 3u);
    EXPECT_EQ(app_->tree.connections[1].name, "web (копия)");
    EXPECT_EQ(saved_tree(), app_->tree);
    // A save that succeeds leaves the status line empty.
    EXPECT_TRUE(app_->status.empty());
}

TEST_F(AppFrames, RenameWindowTakesTheTypedNameOnOkAndNothingOnCancel) {
    const auto items = sidebar_items();
    ASSERT_EQ(items.size(), 4u);
    gui_.click(*app_, items[1], 1);
    const auto entries = popup_items();
    ASSERT_EQ(entries.size(), 4u);
    gui_.click(*app_, entries[2]);  // "Переименовать"
    // The rename entry opens the folder_rename dialog state rather than renaming at once.
    ASSERT_TRUE(app_->folder_rename);
    // Two frames let the dialog appear and its field take the keyboard focus before characters are
    // fed.
    gui_.frames(*app_, 2);
    ImGuiIO& io = ImGui::GetIO();
    for (char c : std::string("Stage ")) io.AddInputCharacter(static_cast<unsigned>(c));  // the field has the focus
    gui_.frames(*app_, 2);
    // ends_with lets the check pass whatever text the field already held before the typed
    // characters.
    EXPECT_TRUE(app_->folder_rename->name.ends_with("Stage ")) << app_->folder_rename->name;

    ImGuiWindow* w = GuiHarness::window_named("Переименовать папку");
    ASSERT_NE(w, nullptr);
    // A horizontal line a few points above the bottom padding crosses the dialog's button row: OK
    // first, then Отмена.
    const float y = w->Pos.y + w->Size.y - ImGui::GetStyle().WindowPadding.y - 6;
    const auto buttons = gui_.items_along(*app_, ImVec2(w->Pos.x + 1, y), ImVec2(w->Pos.x + w->Size.x - 1, y), 200);
    ASSERT_EQ(buttons.size(), 2u);
    // The exact typed string is kept so OK can be shown to store it with its trailing blank.
    const std::string typed = app_->folder_rename->name;
    gui_.click(*app_, buttons[0]);  // "OK"
    EXPECT_FALSE(app_->folder_rename);
    EXPECT_EQ(app_->tree.folders[0].name, typed);  // as typed, blanks kept
    EXPECT_EQ(saved_tree(), app_->tree);

    // The dialog is reopened through the action for folder 0, skipping the context menu. The
    // earlier button positions are reused, which relies on the dialog opening in the same place.
    app_->apply_action(tree_action::RenameFolder{{0}});
    gui_.frames(*app_, 2);
    for (char c : std::string("zzz")) io.AddInputCharacter(static_cast<unsigned>(c));
    gui_.frames(*app_, 2);
    gui_.click(*app_, buttons[1]);  // "Отмена"
    EXPECT_FALSE(app_->folder_rename);
    // Отмена drops the typed "zzz", so the name stays as OK stored it.
    EXPECT_EQ(app_->tree.folders[0].name, typed);
}

TEST_F(AppFrames, DraggingAConnectionOntoAFolderMovesIt) {
    const auto items = sidebar_items();
    ASSERT_EQ(items.size(), 4u);
    // The editor is first opened on gw, so the test can see that moving gw closes it.
    gui_.click(*app_, items[3]);
    ASSERT_TRUE(app_->editor.is_open());

    // Press on gw and drag onto Prod's header. Two frames run while still over the target, and
    // only then is the button released.
    gui_.move(*app_, items[3]);
    gui_.press(*app_);
    gui_.drag_to(*app_, items[1]);
    gui_.frames(*app_, 2);
    gui_.release(*app_);
    gui_.frames(*app_, 1);

    // gw leaves the root and is appended after db inside Prod. The editor that held gw is closed,
    // and the move is saved.
    ASSERT_EQ(app_->tree.connections.size(), 1u);
    EXPECT_EQ(app_->tree.connections[0].name, "web");
    ASSERT_EQ(app_->tree.folders[0].connections.size(), 2u);
    EXPECT_EQ(app_->tree.folders[0].connections[1].name, "gw");
    EXPECT_FALSE(app_->editor.is_open());
    EXPECT_EQ(saved_tree(), app_->tree);
}

TEST_F(AppFrames, DraggingATabReordersAndTheCloseButtonClosesWithoutSelecting) {
    // Each open_tab makes the new tab active, so after three tabs the active index is 2.
    app_->open_tab(conn("one"));
    app_->open_tab(conn("two"));
    app_->open_tab(conn("three"));
    ASSERT_EQ(app_->active_tab, 2u);
    gui_.frames(*app_, 2);
    auto items = tab_items();
    // "Подключения", then title and "×" of each session tab.
    ASSERT_EQ(items.size(), 7u);

    // items[1] is the title of "one" and items[3] the title of "two". Dropping 12 points right of
    // "two"'s title moves "one" past it.
    gui_.move(*app_, items[1]);
    gui_.press(*app_);
    gui_.drag_to(*app_, ImVec2(items[3].x + 12, items[3].y));
    gui_.release(*app_);
    ASSERT_EQ(app_->tabs.size(), 3u);
    EXPECT_EQ(app_->tabs[0].title, "two");
    EXPECT_EQ(app_->tabs[1].title, "one");
    EXPECT_EQ(app_->active_tab, 1u);  // the dragged tab stays active
    // The id travels with the tab, so "one" keeps id 1 at its new index.
    EXPECT_EQ(app_->tabs[1].id, 1u);

    // Positions are read again because the tabs moved.
    items = tab_items();
    ASSERT_EQ(items.size(), 7u);
    gui_.click(*app_, items[6]);  // "×" of "three", in the background
    ASSERT_EQ(app_->tabs.size(), 2u);
    // Closing "three", which lies after the active tab, leaves the active index at 1.
    EXPECT_EQ(app_->active_tab, 1u);

    gui_.click(*app_, items[4]);  // "×" of the active "one"
    ASSERT_EQ(app_->tabs.size(), 1u);
    // Closing the active tab leaves no session tab active, even though "two" remains.
    EXPECT_EQ(app_->active_tab, std::nullopt);
}

TEST_F(AppFrames, SessionEventsSwitchToTheAskingTabAndClosedMarksTheTab) {
    app_->open_tab(conn("one"));
    app_->open_tab(conn("two"));
    ASSERT_EQ(app_->active_tab, 1u);

    // The question carries the sending half of a oneshot. The test keeps the receiving half to see
    // what the App answers.
    auto [reply_tx, reply_rx] = make_oneshot<bool>();
    SessionEvent::HostKeyQuestion q;
    q.host = "one.example";
    q.reply = std::move(reply_tx);
    sessions_.events[0].push(SessionEvent{std::move(q)});
    sessions_.events[1].push(SessionEvent{SessionEvent::Notice{"still here"}});
    // With no tab active, one frame takes both events. The question on tab 0 pulls the view to
    // that tab; the Notice on tab 1 does not.
    app_->active_tab.reset();
    gui_.frame(*app_);
    EXPECT_EQ(app_->active_tab, 0u);
    EXPECT_TRUE(app_->tabs[0].host_key_question);
    EXPECT_TRUE(GuiHarness::window_named("Неизвестный хост"));

    // Closed arrives for the background tab 1 while tab 0 shows its question.
    sessions_.events[1].push(SessionEvent{SessionEvent::Closed{std::string("boom")}});
    gui_.frame(*app_);
    EXPECT_TRUE(app_->tabs[1].term->closed);
    EXPECT_FALSE(app_->tabs[0].term->closed);
    EXPECT_EQ(app_->active_tab, 0u);  // a closed session does not take the view
    // Answering through the reply stored in the tab reaches the test's receiver.
    app_->tabs[0].host_key_question->reply.send(true);
    EXPECT_EQ(reply_rx.try_get(), true);

    // This case sends a question and Closed in the same frame on a new third tab.
    auto [reply2_tx, reply2_rx] = make_oneshot<bool>();
    SessionEvent::HostKeyQuestion q2;
    q2.reply = std::move(reply2_tx);
    // Tab 0's question is cleared so that only the new one is pending.
    app_->tabs[0].host_key_question.reset();
    app_->open_tab(conn("three"));
    sessions_.events[2].push(SessionEvent{std::move(q2)});
    sessions_.events[2].push(SessionEvent{SessionEvent::Closed{std::string("boom")}});
    gui_.frame(*app_);
    // The question still moves the view to tab 2. The Closed after it drops the question, so the
    // receiver becomes ready with no value.
    EXPECT_EQ(app_->active_tab, 2u);
    EXPECT_TRUE(app_->tabs[2].term->closed);
    EXPECT_FALSE(app_->tabs[2].host_key_question);
    EXPECT_TRUE(reply2_rx.ready());
    EXPECT_EQ(reply2_rx.try_get(), std::nullopt);  // dropped: a rejection
}

TEST_F(AppFrames, ReconnectUsesTheTabsCopyButLooksJumpHostsUpAgain) {
    // inner jumps through gw, which sits in the root. open_tab resolves that chain from the tree.
    app_->tree.connections.push_back(conn("inner", "gw"));
    app_->open_tab(app_->tree.connections.back());
    ASSERT_EQ(sessions_.started.size(), 1u);
    ASSERT_EQ(sessions_.started[0].chain.size(), 1u);
    EXPECT_EQ(sessions_.started[0].chain[0].connection.name, "gw");
    sessions_.events[0].push(SessionEvent{SessionEvent::Closed{}});
    gui_.frame(*app_);
    ASSERT_TRUE(app_->tabs[0].term->closed);

    // Editing the tree's inner after the tab exists shows that reconnect uses the tab's own copy:
    // the target host stays inner.example.
    app_->tree.connections.back().host = "elsewhere";
    app_->reconnect_tab(0);
    ASSERT_EQ(sessions_.started.size(), 2u);
    EXPECT_EQ(sessions_.started[1].target.host, "inner.example");
    EXPECT_FALSE(app_->tabs[0].term->closed);
    // Reconnect reuses the same tab, keeping id 1, and clears its closed mark.
    EXPECT_EQ(app_->tabs[0].id, 1u);

    sessions_.events[1].push(SessionEvent{SessionEvent::Closed{}});
    gui_.frame(*app_);
    app_->tree.connections[1].name = "gateway";  // the jump host is renamed
    // Jump hosts are looked up by name in the tree again. With gw renamed, the lookup fails: no
    // session starts, the tab stays closed, and the status line names the missing host.
    app_->reconnect_tab(0);
    EXPECT_EQ(sessions_.started.size(), 2u);
    EXPECT_EQ(app_->status, "промежуточный узел «gw» не найден среди подключений");
    EXPECT_TRUE(app_->tabs[0].term->closed);
}

TEST_F(AppFrames, NoTabWithoutAGuiContextOrWithABrokenChain) {
    // With a default-constructed Waker as gui_context, open_tab makes no tab.
    app_->gui_context = Waker();
    app_->open_tab(conn("web"));
    EXPECT_TRUE(app_->tabs.empty());

    app_->gui_context = Waker([] {});
    // A connection that names itself as its jump host forms a loop. It is rejected before any
    // session starts, and the status names the host.
    app_->open_tab(conn("loop", "loop"));
    EXPECT_TRUE(app_->tabs.empty());
    EXPECT_EQ(app_->status, "цепочка узлов зациклена на «loop»");
    EXPECT_TRUE(sessions_.started.empty());
}

TEST_F(AppFrames, EditorSavesATypedPasswordEncryptedAndOffersToForgetIt) {
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);  // the data-protection key file
    const auto rows = sidebar_items();
    ASSERT_EQ(rows.size(), 4u);
    // rows[3] is gw.
    gui_.click(*app_, rows[3]);
    ASSERT_TRUE(app_->editor.is_open());
    gui_.frames(*app_, 2);

    ImGuiWindow* central = GuiHarness::window_named("central");
    ASSERT_NE(central, nullptr);
    const float fields_x = central->Pos.x + 200;
    const auto fields =
        gui_.items_along(*app_, ImVec2(fields_x, central->Pos.y + 30), ImVec2(fields_x, central->Pos.y + 330), 300);
    // Name, host, port, user, password, jump host, key file; then maybe the
    // "Подключиться" button, depending on how wide the font makes it.
    ASSERT_GE(fields.size(), 7u);
    // The fifth field is the password.
    const ImVec2 password = fields[4];
    // This collects the items on the password's row from the field rightward. A saved password
    // adds a check box after the field.
    const auto row_items = [&] {
        return gui_.items_along(*app_, ImVec2(password.x, password.y), ImVec2(central->Pos.x + 760, password.y), 280);
    };
    EXPECT_EQ(row_items().size(), 1u);  // no saved password: no check box

    gui_.click(*app_, password);
    for (char c : std::string("s3cret")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    gui_.frame(*app_);
    // The typed text is held in the editor's Secret, not in the Connection.
    EXPECT_EQ(app_->editor.password.view(), "s3cret");

    // A line near the left edge crosses the editor's left column, whose last item is the save
    // button.
    const float buttons_x = central->Pos.x + 30;
    const auto left =
        gui_.items_along(*app_, ImVec2(buttons_x, central->Pos.y + 30), ImVec2(buttons_x, central->Pos.y + 400), 370);
    ASSERT_FALSE(left.empty());
    gui_.click(*app_, left.back());  // "Сохранить"
    gui_.frames(*app_, 2);

    // Index 1 among the root's connections is gw.
    const Connection& stored = app_->tree.connections[1];
    EXPECT_FALSE(stored.password_enc.empty());
    // The stored text is not empty and does not contain the plain password. After saving, the
    // typed Secret is emptied, and the working copy carries the same ciphertext.
    EXPECT_EQ(stored.password_enc.find("s3cret"), std::string::npos);
    EXPECT_TRUE(app_->editor.password.empty());
    EXPECT_EQ(app_->editor.working->password_enc, stored.password_enc);
    EXPECT_EQ(saved_tree(), app_->tree);
    EXPECT_EQ(app_->status, "");
    // Decrypting with the App's vault state gives the typed password back.
    auto plain = decrypt_password(app_->vault, stored.password_enc);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->view(), "s3cret");
    EXPECT_EQ(row_items().size(), 2u);  // "Удалить сохранённый пароль" now shown
}

TEST_F(AppFrames, StatusLineShowsSaveFailuresAndASuccessfulSaveClearsIt) {
    fs::create_directories(dir_ / "connections.toml.tmp");  // makes the next write fail
    app_->apply_action(tree_action::NewFolder{{}});
    // The status line reports the failed save.
    EXPECT_TRUE(app_->status.starts_with("Не удалось сохранить: ")) << app_->status;
    EXPECT_EQ(app_->tree.folders.size(), 2u);  // changed in memory anyway
    gui_.frame(*app_);

    // Once the blocking directory is gone, the next action saves and clears the status line.
    fs::remove_all(dir_ / "connections.toml.tmp");
    app_->apply_action(tree_action::DuplicateConnection{{}, 0});
    EXPECT_EQ(app_->status, "");
    EXPECT_EQ(saved_tree(), app_->tree);
}

TEST(AppLocked, ALockedVaultShowsOnlyTheUnlockScreen) {
    // This is a plain TEST, not the fixture, because the App must be built with vault parameters
    // in its StartupState.
    const fs::path dir = fs::temp_directory_path() / ("varnolt-app-locked-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        GuiHarness gui;
        gui.app_fonts = true;
        gui.input.waker = Waker([] {});
        StartupState st;
        st.tree = Folder{"Подключения", {}, {conn("web")}};
        // With vault_params set, the App starts locked.
        st.vault_params = VaultParams{65536, 3, 1, "AAAAAAAAAAAAAAAAAAAAAA==", "AAAA"};
        App app(Waker([] {}), std::move(st), dir);
        FakeSessions sessions;
        app.session_starter = sessions.starter();
        gui.frames(app, 2);
        // Of the named windows checked, only ##unlock is drawn; the tree, menu and central windows
        // are not.
        EXPECT_EQ(GuiHarness::window_named("tree"), nullptr);
        EXPECT_EQ(GuiHarness::window_named("menu"), nullptr);
        EXPECT_EQ(GuiHarness::window_named("central"), nullptr);
        EXPECT_NE(GuiHarness::window_named("##unlock"), nullptr);
    }
    // The App and harness are destroyed at the end of the inner scope, before their directory is
    // removed.
    fs::remove_all(dir);
}

// A minimised window runs no frames; its sessions' output is still taken in
// (the terminal answers the host's queries), so the queues do not grow.
TEST_F(AppFrames, BackgroundStepTakesInOutputWithoutAFrame) {
    app_->open_tab(conn("web"));
    gui_.frame(*app_);
    // Commands sent so far are drained, so that later pops hold only the terminal's replies.
    while (sessions_.commands[0].try_pop()) {
    }

    // 2000 lines of 4095 characters plus a newline, about 8 MB, are queued before one
    // background_step.
    const std::string line(4095, 'x');
    for (int i = 0; i < 2000; ++i) sessions_.events[0].push(SessionEvent{SessionEvent::Output{line + "\n"}});
    // The last event is a cursor position query. A reply of the form ESC [ row ; col R proves the
    // output reached the terminal.
    sessions_.events[0].push(SessionEvent{SessionEvent::Output{"\x1b[6n"}});
    app_->background_step();

    // The events queue is empty, so the whole backlog was taken in a single step.
    EXPECT_FALSE(app_->tabs[0].session.events.try_pop());
    std::string replied;
    while (std::optional<SessionCommand> c = sessions_.commands[0].try_pop())
        if (auto* in = std::get_if<SessionCommand::Input>(&c->value)) replied += in->bytes;
    EXPECT_TRUE(replied.starts_with("\x1b[") && replied.ends_with("R")) << replied;
}

}  // namespace
}  // namespace varnolt

namespace varnolt {
namespace {

// A screen of twice the pixels per point (a window twice as large, as the
// system makes it) shows the same layout: side panels and the terminal's
// cells grow alike, so the grid sent to the server stays as it was.
TEST_F(AppFrames, TwiceThePixelsPerPointKeepsTheLayoutAndTheGrid) {
    // As the window does it: the App's fonts baked at the scale, the style's
    // sizes scaled from the unscaled style.
    gui_.app_fonts = true;
    // The unscaled style is kept so that each scale is derived from it and it can be restored at
    // the end.
    const ImGuiStyle base = ImGui::GetStyle();
    app_->open_tab(conn("web"));
    // This sets a scale, the style and a display of matching size, runs three frames, and returns
    // the last Resize sent to the session, or nothing if none was sent.
    const auto grid_after = [&](float scale) {
        gui_.input.scale = scale;
        shell::scale_style(ImGui::GetStyle(), base, scale);
        ImGui::GetIO().DisplaySize = ImVec2(1000 * scale, 640 * scale);
        gui_.frames(*app_, 3);
        std::optional<SessionCommand::Resize> last;
        while (std::optional<SessionCommand> c = sessions_.commands[0].try_pop())
            if (auto* r = std::get_if<SessionCommand::Resize>(&c->value)) last = *r;
        return last;
    };
    const auto normal = grid_after(1.0f);
    // At scale 1 the first frames must send a Resize.
    ASSERT_TRUE(normal);
    // The sidebar is kLayout's default width in points times the scale.
    EXPECT_EQ(GuiHarness::window_named("tree")->Size.x, layout::kTreeDefaultWidth);
    const auto doubled = grid_after(2.0f);
    EXPECT_EQ(GuiHarness::window_named("tree")->Size.x, 2 * layout::kTreeDefaultWidth);
    if (doubled) {  // a grid off by one from rounding is sent again
        EXPECT_NEAR(doubled->columns, normal->columns, 1);
        EXPECT_NEAR(doubled->rows, normal->rows, 1);
    }
    // The scale, style and display size are put back as they were before the test.
    gui_.input.scale = 1.0f;
    ImGui::GetStyle() = base;
    ImGui::GetIO().DisplaySize = ImVec2(1000, 640);
}

}  // namespace
}  // namespace varnolt
