// The two question windows driven through a window-less ImGui context:
// real frames, keys and characters injected, decisions read back.
#include "ssh/prompt_windows.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace varnolt {
namespace {

// Slots in io.KeysDown. SetUp maps ImGui's Enter, keypad Enter and Tab onto them, so setting a
// slot reads as that key.
constexpr int kEnterKey = 13;
constexpr int kTabKey = 9;

class Gui : public ::testing::Test {
protected:
    // Display size and frame time are set, and the font atlas is built, so that NewFrame can run
    // without a window. A null IniFilename keeps window settings off disk.
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(1024, 768);
        io.DeltaTime = 1.0f / 60;
        io.IniFilename = nullptr;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeyMap[ImGuiKey_KeyPadEnter] = kEnterKey;
        io.KeyMap[ImGuiKey_Tab] = kTabKey;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    // One frame; `draw` runs between NewFrame and Render.
    void frame(const std::function<void()>& draw) {
        ImGui::NewFrame();
        draw();
        ImGui::Render();
        ImGuiIO& io = ImGui::GetIO();
        io.MouseClicked[0] = false;
    }
    void key(int k, bool down) { ImGui::GetIO().KeysDown[k] = down; }
    void type(const char* text) { ImGui::GetIO().AddInputCharactersUTF8(text); }

    // Three frames: one to hover, one with the button held, one after release, since a button
    // reports its press only when released over it.
    void click_at(ImVec2 p, const std::function<void()>& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = p;
        frame(draw);  // hover
        io.MouseDown[0] = true;
        frame(draw);
        io.MouseDown[0] = false;
        frame(draw);
    }

    ImGuiContext* ctx_ = nullptr;
};

// Builds the prompt state for a fixed "user@host" from the given fields.
AuthPromptState prompt(std::vector<PromptField> fields) {
    SessionEvent::AuthPrompt p{"user@host", std::move(fields)};
    return AuthPromptState::from(p);
}

TEST_F(Gui, TypingGoesToTheFirstFieldAndEnterSubmits) {
    AuthPromptState state = prompt({{"Пароль", true}});
    PromptOutcome outcome = PromptOutcome::pending;
    auto draw = [&] { outcome = draw_auth_prompt_window(state); };
    frame(draw);  // requests the focus
    frame(draw);  // takes it
    type("s3cr");
    frame(draw);
    type("et");
    frame(draw);
    EXPECT_EQ(outcome, PromptOutcome::pending);
    EXPECT_EQ(state.answers[0].view(), "s3cret");
    key(kEnterKey, true);
    frame(draw);
    key(kEnterKey, false);
    EXPECT_EQ(outcome, PromptOutcome::submit);
    EXPECT_EQ(state.answers[0].view(), "s3cret");
}

TEST_F(Gui, SecondFieldKeepsTheFocusOnceMovedTo) {
    AuthPromptState state = prompt({{"Код", false}, {"Пароль", true}});
    PromptOutcome outcome = PromptOutcome::pending;
    auto draw = [&] { outcome = draw_auth_prompt_window(state); };
    frame(draw);
    frame(draw);
    type("123");
    frame(draw);
    // Tab is held for one frame and released, then two more frames let the focus settle on the
    // second field before typing.
    key(kTabKey, true);
    frame(draw);
    key(kTabKey, false);
    frame(draw);
    frame(draw);
    type("pw");
    frame(draw);
    frame(draw);
    EXPECT_EQ(state.answers[0].view(), "123");
    EXPECT_EQ(state.answers[1].view(), "pw");
    EXPECT_EQ(outcome, PromptOutcome::pending);
    key(kEnterKey, true);
    frame(draw);
    key(kEnterKey, false);
    EXPECT_EQ(outcome, PromptOutcome::submit);
}

// All 300 characters arrive in one frame, so the answer must grow past any small starting size.
TEST_F(Gui, LongAnswersGrowAndShrinkTheSecret) {
    AuthPromptState state = prompt({{"Пароль", true}});
    auto draw = [&] { draw_auth_prompt_window(state); };
    frame(draw);
    frame(draw);
    const std::string long_text(300, 'x');
    type(long_text.c_str());
    frame(draw);
    EXPECT_EQ(state.answers[0].view(), long_text);
    ImGuiIO& io = ImGui::GetIO();
    // Backspace is mapped to slot 8 only for this test.
    io.KeyMap[ImGuiKey_Backspace] = 8;
    // Each backspace is a separate press and release so it counts once: 300 - 3 = 297.
    for (int i = 0; i < 3; ++i) {
        key(8, true);
        frame(draw);
        key(8, false);
        frame(draw);
    }
    EXPECT_EQ(state.answers[0].view(), std::string(297, 'x'));
}

TEST_F(Gui, ButtonsDecide) {
    struct Case {
        const char* window;
        const char* button;
        int expected;
    };
    AuthPromptState state = prompt({{"Пароль", true}});
    HostKeyQuestionData question{"example", 22, "ssh-ed25519", "SHA256:abc"};
    // Both enums are widened to int so one table covers both windows. A zero return is taken as no
    // decision and leaves result alone.
    for (const Case& c : {Case{"Требуется ввод", "OK", int(PromptOutcome::submit)},
                          Case{"Требуется ввод", "Отмена", int(PromptOutcome::cancel)},
                          Case{"Неизвестный хост", "Принять и запомнить", int(HostKeyDecision::accept)},
                          Case{"Неизвестный хост", "Отклонить", int(HostKeyDecision::reject)}}) {
        int result = -1;
        ImRect rect;
        auto draw = [&] {
            const bool auth = std::string(c.window) == "Требуется ввод";
            int r = auth ? int(draw_auth_prompt_window(state)) : int(draw_host_key_window(question));
            if (r != 0) result = r;
        };
        frame(draw);
        frame(draw);
        ImGuiWindow* w = ImGui::FindWindowByName(c.window);
        ASSERT_NE(w, nullptr);
        // Move the mouse over the window until the button is hovered, then click there.
        const ImGuiID want = w->GetID(c.button);
        bool found = false;
        // Sweeps the window in 8-pixel steps across and 3 down, one frame per point, until ImGui
        // reports the wanted button hovered.
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && !found; y += 3)
            for (float x = w->Pos.x; x < w->Pos.x + w->Size.x && !found; x += 8) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                frame(draw);
                if (ImGui::GetCurrentContext()->HoveredIdPreviousFrame == want) {
                    rect = ImRect(ImVec2(x, y), ImVec2(x, y));
                    found = true;
                }
            }
        ASSERT_TRUE(found) << c.button;
        // Clears result so only the click below can set it.
        result = -1;
        click_at(rect.Min, draw);
        EXPECT_EQ(result, c.expected) << c.button;
    }
}

TEST_F(Gui, HostKeyWindowShowsTheQuestion) {
    HostKeyQuestionData question{"example", 2222, "ssh-ed25519", "SHA256:lV5o7ybD/af4IBzSvB0ik+yxn2W1Se+P96B68mcZW9w"};
    // Starts as accept so that pending can only have come from the call.
    HostKeyDecision d = HostKeyDecision::accept;
    frame([&] { d = draw_host_key_window(question); });
    EXPECT_EQ(d, HostKeyDecision::pending);
    EXPECT_NE(ImGui::FindWindowByName("Неизвестный хост"), nullptr);
    // Enter alone decides nothing here: only the buttons do.
    key(kEnterKey, true);
    frame([&] { d = draw_host_key_window(question); });
    key(kEnterKey, false);
    EXPECT_EQ(d, HostKeyDecision::pending);
}

}  // namespace
}  // namespace varnolt
