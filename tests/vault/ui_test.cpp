// The unlock screen and the enable dialog, driven through a window-less
// ImGui context with injected mouse and keyboard input.
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "support.h"
#include "vault/vault_crypto.h"
#include "vault/vault_ui.h"

namespace varnolt {
namespace {

namespace fs = std::filesystem;
namespace vc = vault_crypto;

// Key index that SetUp maps to ImGuiKey_Enter through io.KeyMap; press_enter sets KeysDown at the
// same index, so the two must agree.
constexpr int kEnterKey = 257;

// Drives the vault screens in a real ImGui context with no window or renderer. state_, tree_ and
// status_ stand for the program's state that the draw functions read and change.
class Ui : public test::VaultDirTest {
protected:
    void SetUp() override {
        VaultDirTest::SetUp();
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file, window positions are not kept between tests, so locate's scan always
        // meets a fresh layout.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(900, 600);
        io.DeltaTime = 1.0f / 60;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // NewFrame needs a built font atlas; the returned pixels themselves are never used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        state_.files = VaultFiles::in(data_dir());
        // The cheap Argon2 cost keeps the enable dialog's key derivation fast in the tests.
        state_.enable_cost = test::kFastCost;
    }
    void TearDown() override {
        ImGui::DestroyContext(ctx_);
        VaultDirTest::TearDown();
    }

    // One frame of whatever the vault shows: the unlock screen while locked,
    // else the dialog.
    void frame() {
        // Each frame calls exactly one draw function, chosen by vault_locked, and appends its
        // outcome, so tests count outcomes across all frames run so far.
        ImGui::NewFrame();
        if (vault_locked(state_))
            unlock_outcomes_.push_back(draw_unlock_screen(state_, tree_, status_));
        else
            enable_outcomes_.push_back(draw_enable_dialog(state_, tree_, status_));
        ImGui::Render();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // Recomputes an item's ID by hashing its label with the window's ID as seed, so it matches
    // items submitted directly in that window rather than under a pushed ID.
    ImGuiID id_in(const char* window, const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        EXPECT_NE(w, nullptr) << window;
        return w ? ImHashStr(label, 0, w->ID) : 0;
    }
    ImGuiID active_id() const { return ctx_->ActiveId; }

    // Moves the mouse over the window until the item is hovered.
    ImVec2 locate(const char* window, const char* label) {
        const ImGuiID id = id_in(window, label);
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        // The scan starts 12 px in and steps 10 px across and 4 px down, running a full frame at
        // each point until HoveredId matches; a large window can take hundreds of frames.
        for (float x = w->Pos.x + 12; x < w->Pos.x + w->Size.x; x += 10)
            for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 4) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame();
                if (ctx_->HoveredId == id) return ImVec2(x, y);
            }
        // On failure it returns (-1, -1), which click then presses at, so a missing item shows up
        // as a test failure rather than a crash.
        ADD_FAILURE() << "not found: " << label;
        return ImVec2(-1, -1);
    }
    void click(const char* window, const char* label) {
        const ImVec2 at = locate(window, label);
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        // The button goes down on one frame and up on the next; ImGui reports a button press on
        // release, so both frames are needed.
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    }
    void type(std::string_view text) {
        // The characters are queued on the IO and taken by the active text field during the frame
        // that follows.
        ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
        frame();
    }
    void press_enter() {
        ImGuiIO& io = ImGui::GetIO();
        // Enter is held for one frame and released on the next, the same two-frame pattern as
        // click.
        io.KeysDown[kEnterKey] = true;
        frame();
        io.KeysDown[kEnterKey] = false;
        frame();
    }
    // Searches ImGui's own current and initial edit buffers over their whole capacity, not their
    // length, so text left past the terminator also counts; tests use this to check that typed
    // passwords were wiped.
    bool imgui_holds(std::string_view text) const {
        const ImGuiInputTextState& st = ctx_->InputTextState;
        const std::string_view a(st.TextA.Data, static_cast<std::size_t>(st.TextA.Capacity));
        const std::string_view init(st.InitialTextA.Data, static_cast<std::size_t>(st.InitialTextA.Capacity));
        return a.find(text) != std::string_view::npos || init.find(text) != std::string_view::npos;
    }

    // A locked vault over a tree with one saved password, as after a start.
    void start_locked() {
        // The connection's password is sealed before the master password exists.
        // enable_master_password gets the tree, and the first test later reads that password back
        // through the unlocked state.
        Vault setup;
        Folder tree = default_tree();
        tree.connections.push_back({"web", "w", 22, "u", "", *setup.encrypt_password("пароль"), ""});
        ASSERT_TRUE(enable_master_password(setup, tree, files(), Secret("correct horse battery"),
                                           Secret("correct horse battery"), test::kFastCost)
                        .ok());
        tree_ = tree;
        // The state is rebuilt from the vault file just written, not from setup, so it starts
        // locked the way a fresh start would.
        state_ = VaultState(*load_vault_params(files().vault).value(), files());
        ASSERT_TRUE(vault_locked(state_));
    }

    ImGuiContext* ctx_ = nullptr;
    VaultState state_;
    Folder tree_ = default_tree();
    std::string status_;
    std::vector<UnlockOutcome> unlock_outcomes_;
    std::vector<EnableOutcome> enable_outcomes_;
};

TEST_F(Ui, UnlockScreenTakesFocusAndUnlocksOnEnterOrButton) {
    start_locked();
    // A status set before unlocking; after unlocking the test checks that it is still there.
    status_ = "Не удалось загрузить подключения: x";
    frames(2);
    const ImGuiID field = id_in("##unlock", "##master");
    // The master field is active by the second frame without any click.
    EXPECT_EQ(active_id(), field);  // typing works at once

    type("wrong horse battery");
    EXPECT_EQ(state_.unlock_input.view(), "wrong horse battery");
    // Enter in the field submits the attempt, just as the button does.
    press_enter();
    EXPECT_EQ(std::count(unlock_outcomes_.begin(), unlock_outcomes_.end(), UnlockOutcome::Failed), 1);
    EXPECT_EQ(state_.unlock_error, "неверный мастер-пароль или повреждённые данные");
    EXPECT_TRUE(state_.unlock_input.empty());
    EXPECT_FALSE(imgui_holds("wrong horse"));
    EXPECT_TRUE(vault_locked(state_));
    // One more frame after the failed attempt gives the field focus again.
    frame();
    EXPECT_EQ(active_id(), field);  // focus comes back after the attempt

    type("correct horse battery");
    click("##unlock", "Разблокировать");
    EXPECT_FALSE(vault_locked(state_));
    EXPECT_TRUE(state_.unlock_error.empty());
    // What the start reported was hidden behind the unlock screen: it stays.
    EXPECT_EQ(status_, "Не удалось загрузить подключения: x");
    EXPECT_TRUE(state_.unlock_input.empty());
    EXPECT_FALSE(imgui_holds("correct horse"));
    EXPECT_EQ(decrypt_password(state_, tree_.connections[0].password_enc)->view(), "пароль");
    // An empty password_enc decrypts to an empty secret without error.
    EXPECT_TRUE(decrypt_password(state_, "")->empty());  // no saved password
}

TEST_F(Ui, ResetNeedsTwoClicks) {
    start_locked();
    frames(2);
    const std::string vault_text = read(files().vault);
    // The first click only arms the reset; the vault file, the saved password and the lock all
    // stay as they were.
    click("##unlock", "###reset");
    EXPECT_TRUE(state_.reset_armed);
    EXPECT_EQ(read(files().vault), vault_text);
    EXPECT_FALSE(tree_.connections[0].password_enc.empty());
    EXPECT_TRUE(vault_locked(state_));

    click("##unlock", "###reset");
    EXPECT_FALSE(state_.reset_armed);
    EXPECT_FALSE(vault_locked(state_));
    EXPECT_FALSE(state_.vault.master_password());
    EXPECT_FALSE(fs::exists(files().vault));
    EXPECT_TRUE(tree_.connections[0].password_enc.empty());
    EXPECT_EQ(status_, "Мастер-пароль сброшен, сохранённые пароли удалены");
    // The reset saves the cleared tree, so connections.toml reads back equal to tree_.
    EXPECT_EQ(*load_connections(connections_file()).value(), tree_);
}

TEST_F(Ui, EnableDialog) {
    // Before open_enable_dialog, every frame reports Closed.
    frame();
    EXPECT_EQ(enable_outcomes_.back(), EnableOutcome::Closed);
    open_enable_dialog(state_);
    // Two frames make the dialog window exist with a position before locate searches it.
    frames(2);
    const char* title = "Включить мастер-пароль";

    click(title, "##password");
    type("абвгдеёжзи");
    click(title, "##repeat");
    // Differs from the first entry only in its last letter, so the comparison is over the whole
    // text.
    type("абвгдеёжзй");
    click(title, "Включить");
    EXPECT_EQ(std::count(enable_outcomes_.begin(), enable_outcomes_.end(), EnableOutcome::Failed), 1);
    ASSERT_TRUE(state_.enable_dialog.has_value());
    EXPECT_EQ(state_.enable_dialog->error, "Пароли не совпадают");
    EXPECT_EQ(state_.enable_dialog->password.view(), "абвгдеёжзи");  // kept for correcting
    // A mismatch writes no vault file.
    EXPECT_FALSE(fs::exists(files().vault));

    click(title, "Отмена");
    EXPECT_EQ(enable_outcomes_.back(), EnableOutcome::Cancelled);
    EXPECT_FALSE(state_.enable_dialog.has_value());
    frame();
    EXPECT_EQ(enable_outcomes_.back(), EnableOutcome::Closed);
    // After Cancel, ImGui's edit buffers must not hold even the first three letters of the typed
    // password.
    EXPECT_FALSE(imgui_holds("\xd0\xb0\xd0\xb1\xd0\xb2"));  // "абв"

    open_enable_dialog(state_);
    frames(2);
    // Reopening starts with an empty password field, not the cancelled text.
    EXPECT_TRUE(state_.enable_dialog->password.empty());
    click(title, "##password");
    type("абвгдеёжзи");
    click(title, "##repeat");
    type("абвгдеёжзи");
    click(title, "Включить");
    EXPECT_EQ(std::count(enable_outcomes_.begin(), enable_outcomes_.end(), EnableOutcome::Enabled), 1);
    EXPECT_FALSE(state_.enable_dialog.has_value());
    EXPECT_EQ(status_, "Мастер-пароль включён");
    EXPECT_TRUE(state_.vault.master_password());
    EXPECT_FALSE(vault_locked(state_));
    EXPECT_TRUE(fs::exists(files().vault));

    // The next start asks for exactly that password.
    Vault restarted(*load_vault_params(files().vault).value());
    Secret entered("абвгдеёжзи");
    EXPECT_TRUE(restarted.unlock(entered).ok());
}

}  // namespace
}  // namespace varnolt
