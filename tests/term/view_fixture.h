// A Dear ImGui context without a window: the display size is set, a font
// atlas built, and frames run with injected input; nothing is rendered.
#pragma once

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <functional>
#include <string>

#include "shell/shell.h"

namespace varnolt::term::testing {

class HeadlessGui {
public:
    HeadlessGui() {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(800, 480);
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DeltaTime = 1.0f / 60;
        io.Fonts->AddFontDefault();
        unsigned char* pixels;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessGui() { ImGui::DestroyContext(ctx_); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    // One frame with a full-display window whose content area is `width` x
    // `height` at (0, 0); `body` draws inside it.
    void frame(const std::function<void()>& body, float width = 800, float height = 480) {
        ImGui::GetIO().DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(width, height));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        ImGui::PopStyleVar();
        body();
        ImGui::End();
        ImGui::Render();
    }

    // `layout_char`: what the key types in the active layout (0: unknown).
    static shell::InputEvent key(int key, int mods = 0, char32_t layout_char = 0) {
        shell::InputEvent e;
        e.kind = shell::InputEvent::Kind::Key;
        e.key = key;
        e.mods = mods;
        e.key_char = layout_char;
        return e;
    }
    static shell::InputEvent text(char32_t ch, int mods = 0) {
        shell::InputEvent e;
        e.kind = shell::InputEvent::Kind::Text;
        e.ch = ch;
        e.mods = mods;
        return e;
    }

private:
    ImGuiContext* ctx_ = nullptr;
};

}  // namespace varnolt::term::testing
