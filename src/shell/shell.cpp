#include "shell/shell.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <atomic>
#include <string>

#include "shell/renderer.h"

namespace varnolt::shell {

namespace {

std::string g_glfw_error;
std::atomic<bool> g_redraw{false};

void on_glfw_error(int code, const char* description) {
    g_glfw_error = "GLFW " + std::to_string(code) + ": " + (description ? description : "");
}

struct WindowState {
    FrameInput input;
    bool dirty = true;
};

WindowState& state_of(GLFWwindow* w) { return *static_cast<WindowState*>(glfwGetWindowUserPointer(w)); }

// The one character GLFW names a printable key by in the active layout, or 0.
char32_t layout_char(int key, int scancode) {
    const char* name = glfwGetKeyName(key, scancode);
    if (!name || !name[0]) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    char32_t c = 0;
    int len = p[0] < 0x80 ? 1 : (p[0] >> 5) == 6 ? 2 : (p[0] >> 4) == 14 ? 3 : (p[0] >> 3) == 30 ? 4 : 0;
    if (len == 0) return 0;
    c = len == 1 ? p[0] : p[0] & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    return p[len] == 0 ? c : 0;
}

// Our callbacks are installed before ImGui's backend, which chains to them.
void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    auto& st = state_of(w);
    st.dirty = true;
    if (action == GLFW_RELEASE) return;
    InputEvent e;
    e.kind = InputEvent::Kind::Key;
    e.key = key;
    e.scancode = scancode;
    e.mods = mods;
    e.repeat = action == GLFW_REPEAT;
    e.key_char = layout_char(key, scancode);
    st.input.events.push_back(e);
}

void on_char(GLFWwindow* w, unsigned int codepoint) {
    auto& st = state_of(w);
    st.dirty = true;
    InputEvent e;
    e.kind = InputEvent::Kind::Text;
    e.ch = static_cast<char32_t>(codepoint);
    st.input.events.push_back(e);
}

// GLFW gives characters typed with Alt only to this callback; the plain ones
// (and AltGr's, which Windows reports as Ctrl+Alt) come through on_char.
void on_char_mods(GLFWwindow* w, unsigned int codepoint, int mods) {
    if (!(mods & GLFW_MOD_ALT) || (mods & GLFW_MOD_CONTROL)) return;
    auto& st = state_of(w);
    st.dirty = true;
    InputEvent e;
    e.kind = InputEvent::Kind::Text;
    e.ch = static_cast<char32_t>(codepoint);
    e.mods = mods;
    st.input.events.push_back(e);
}

void on_drop(GLFWwindow* w, int count, const char** paths) {
    auto& st = state_of(w);
    st.dirty = true;
    for (int i = 0; i < count; ++i) st.input.dropped_files.emplace_back(paths[i]);
}

void on_any(GLFWwindow* w) { state_of(w).dirty = true; }
void on_mouse_button(GLFWwindow* w, int, int, int) { on_any(w); }
void on_cursor(GLFWwindow* w, double, double) { on_any(w); }
void on_scroll(GLFWwindow* w, double, double) { on_any(w); }
void on_size(GLFWwindow* w, int, int) { on_any(w); }
void on_refresh(GLFWwindow* w) { on_any(w); }
void on_focus(GLFWwindow* w, int) { on_any(w); }
void on_enter(GLFWwindow* w, int) { on_any(w); }

Error describe(std::string what) {
    std::string text = std::move(what);
    if (!g_glfw_error.empty()) text += ": " + g_glfw_error;
    return Error(text);
}

}  // namespace

Status run(RendererKind kind, const WindowOptions& options,
           const std::function<std::unique_ptr<Client>(const Waker&)>& factory) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return describe("не удалось открыть окно");
    std::unique_ptr<Renderer> renderer = kind == RendererKind::OpenGl ? make_opengl_renderer() : make_gpu_renderer();
    if (Status s = renderer->available(); !s) {
        glfwTerminate();
        return describe(s.error().chain());
    }
    glfwDefaultWindowHints();
    renderer->hint();
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return describe("не удалось открыть окно");
    }
    WindowState st;
    glfwSetWindowUserPointer(window, &st);
    const std::vector<std::uint8_t> icon = make_icon_rgba();
    GLFWimage image{kIconSize, kIconSize, const_cast<unsigned char*>(icon.data())};
    glfwSetWindowIcon(window, 1, &image);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetCharModsCallback(window, on_char_mods);
    // NumLock in the key modifiers: the keypad moves the cursor without it.
    glfwSetInputMode(window, GLFW_LOCK_KEY_MODS, GLFW_TRUE);
    glfwSetDropCallback(window, on_drop);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetWindowSizeCallback(window, on_size);
    glfwSetWindowRefreshCallback(window, on_refresh);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_enter);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window geometry is remembered between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // frames run only on input
    ImGui::StyleColorsDark();

    auto cleanup = [&] {
        renderer->shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        glfwTerminate();
    };
    if (Status s = renderer->init(window); !s) {
        Error e = s.take_error();
        cleanup();
        return e;
    }

    Waker waker([] {
        g_redraw.store(true, std::memory_order_release);
        glfwPostEmptyEvent();
    });
    std::unique_ptr<Client> client = factory(waker);
    st.input.waker = waker;

    // A frame after input lets hover and layout settle in a second one.
    int frames_due = 2;
    while (!glfwWindowShouldClose(window)) {
        if (frames_due == 0)
            glfwWaitEvents();
        else
            glfwPollEvents();
        if (g_redraw.exchange(false, std::memory_order_acq_rel)) st.dirty = true;
        if (st.dirty) frames_due = std::max(frames_due, 2);
        st.dirty = false;
        if (frames_due == 0) continue;
        --frames_due;
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) continue;

        if (client->prepare_frame()) renderer->fonts_changed();
        renderer->new_frame();
        ImGui::NewFrame();
        FrameInput input = std::move(st.input);
        st.input = FrameInput{};
        st.input.waker = waker;
        client->frame(input);
        ImGui::Render();
        renderer->render(ImGui::GetDrawData());
    }
    client.reset();
    cleanup();
    return {};
}

}  // namespace varnolt::shell
