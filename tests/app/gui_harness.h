// A window-less Dear ImGui context driving real frames of the App: the
// pointer and buttons are set on ImGuiIO, and items are found by moving the
// pointer across a strip and noting where the hovered item changes.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"

namespace varnolt::testing {

class GuiHarness {
public:
    GuiHarness() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 640);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_Enter] = kEnter;
        io.KeyMap[ImGuiKey_Backspace] = kBackspace;
    }
    ~GuiHarness() { ImGui::DestroyContext(ctx_); }

    // The App's own fonts (the terminal family with its fallbacks) are slow
    // to build under the sanitizers; most tests only need the layout.
    bool app_fonts = false;

    void frame(App& app) {
        if (!built_ && !app_fonts) ImGui::GetIO().Fonts->AddFontDefault();
        if ((app_fonts && app.prepare_frame(input.scale)) || !built_) {
            unsigned char* px = nullptr;
            int w = 0, h = 0;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
            built_ = true;
        }
        ImGui::NewFrame();
        app.frame(input);
        ImGui::Render();
        input.events.clear();
    }
    void frames(App& app, int n) {
        for (int i = 0; i < n; ++i) frame(app);
    }

    void move(App& app, ImVec2 p) {
        ImGui::GetIO().MousePos = p;
        frame(app);
    }
    void press(App& app, int button = 0) {
        ImGui::GetIO().MouseDown[button] = true;
        frame(app);
    }
    void release(App& app, int button = 0) {
        ImGui::GetIO().MouseDown[button] = false;
        frame(app);
    }
    void click(App& app, ImVec2 p, int button = 0) {
        move(app, p);
        press(app, button);
        release(app, button);
    }
    void double_click(App& app, ImVec2 p) {
        click(app, p);
        click(app, p);
    }
    // Moves in small steps so drags cross the threshold and hover settles.
    void drag_to(App& app, ImVec2 to, int steps = 8) {
        const ImVec2 from = ImGui::GetIO().MousePos;
        for (int i = 1; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            move(app, ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
        }
    }

    // A key of ImGui's own key map, pressed for one frame.
    static constexpr int kEnter = 257, kBackspace = 259;
    void press_key(App& app, int key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[key] = true;
        frame(app);
        io.KeysDown[key] = false;
        frame(app);
    }
    void type(App& app, const std::string& text) {
        ImGui::GetIO().AddInputCharactersUTF8(text.c_str());
        frame(app);
    }

    // Whether ImGui's edit state still holds `text` anywhere: its UTF-8 and
    // wide buffers, the text at activation, or the characters of its undo
    // records.
    static bool imgui_holds(const std::string& text) {
        const ImGuiInputTextState& st = ImGui::GetCurrentContext()->InputTextState;
        const auto in = [&](std::string_view hay) { return hay.find(text) != std::string_view::npos; };
        const auto wide = [](const ImWchar* w, std::size_t n) {
            std::string out;
            for (std::size_t i = 0; i < n; ++i) out += w[i] < 0x80 && w[i] ? static_cast<char>(w[i]) : '\0';
            return out;
        };
        return in(std::string_view(st.TextA.Data, static_cast<std::size_t>(st.TextA.Capacity))) ||
               in(std::string_view(st.InitialTextA.Data, static_cast<std::size_t>(st.InitialTextA.Capacity))) ||
               in(wide(st.TextW.Data, static_cast<std::size_t>(st.TextW.Capacity))) ||
               in(wide(st.Stb.undostate.undo_char, IM_ARRAYSIZE(st.Stb.undostate.undo_char)));
    }

    // Centres of the items met going from a to b, in order.
    std::vector<ImVec2> items_along(App& app, ImVec2 a, ImVec2 b, int steps = 200) {
        std::vector<ImVec2> centres;
        ImGuiID current = 0;
        ImVec2 start{};
        ImVec2 last{};
        for (int i = 0; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            const ImVec2 p(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
            move(app, p);
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
            if (id != current) {
                if (current) centres.push_back(ImVec2((start.x + last.x) / 2, (start.y + last.y) / 2));
                current = id;
                start = p;
            }
            last = p;
        }
        if (current) centres.push_back(ImVec2((start.x + last.x) / 2, (start.y + last.y) / 2));
        return centres;
    }

    static ImGuiWindow* window_named(const char* prefix) {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && std::string(w->Name).starts_with(prefix)) return w;
        return nullptr;
    }
    static ImGuiWindow* open_popup() {
        auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        return stack.empty() ? nullptr : stack.back().Window;
    }

    shell::FrameInput input;

private:
    ImGuiContext* ctx_ = nullptr;
    bool built_ = false;
};

}  // namespace varnolt::testing
