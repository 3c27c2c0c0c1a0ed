#include "shell/shell.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "shell/frame_pacer.h"
#include "shell/renderer.h"
#include "shell/scale.h"

namespace varnolt::shell {

namespace {

std::string g_glfw_error;
// A redraw is pending: set by any thread, lowered by the GUI thread as a
// frame starts.
std::atomic<bool> g_redraw{false};

// Counts for the benchmarks, written to the file named by
// VARNOLT_FRAME_STATS when the window closes; nothing is written without it.
struct FrameStats {
    std::atomic<long> wakes{0};  // empty events posted by redraw requests
    long loop_wakeups = 0;       // returns from waiting for events
    long frames = 0;
    long background_steps = 0;  // minimised: sessions' output taken in, nothing drawn
    FramePacer::Clock::duration frame_work{}, render{};
    FramePacer::Clock::time_point started;

    std::string renderer;
    // Start-up steps on the monotonic clock, which the benchmark that
    // started the process shares.
    std::vector<std::pair<const char*, FramePacer::Clock::time_point>> steps;
    void step(const char* name) { steps.emplace_back(name, FramePacer::Clock::now()); }

    void report() const {
        const char* path = std::getenv("VARNOLT_FRAME_STATS");
        if (!path || !*path) return;
        std::FILE* f = std::fopen(path, "w");
        if (!f) return;
        using ms = std::chrono::duration<double, std::milli>;
        std::fprintf(f, "renderer %s\n", renderer.c_str());
        std::fprintf(f, "seconds %.3f\nframes %ld\nwakes %ld\nloop_wakeups %ld\nframe_ms %.1f\nrender_ms %.1f\n",
                     std::chrono::duration<double>(FramePacer::Clock::now() - started).count(), frames, wakes.load(),
                     loop_wakeups, ms(frame_work).count(), ms(render).count());
        std::fprintf(f, "background_steps %ld\n", background_steps);
        for (const auto& [name, t] : steps)
            std::fprintf(f, "%s_ns %lld\n", name,
                         static_cast<long long>(
                             std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count()));
        std::fclose(f);
    }
};
FrameStats g_stats;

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
// Moved to a monitor of another DPI, or the user changed the scale.
void on_content_scale(GLFWwindow* w, float, float) { on_any(w); }

float content_scale(GLFWwindow* w) {
    float x = 1, y = 1;
    glfwGetWindowContentScale(w, &x, &y);
    return ui_scale(x, y);
}

Error describe(std::string what) {
    std::string text = std::move(what);
    if (!g_glfw_error.empty()) text += ": " + g_glfw_error;
    return Error(text);
}

std::unique_ptr<Renderer> make_renderer(RendererKind kind) {
    return kind == RendererKind::OpenGl ? make_opengl_renderer() : make_gpu_renderer();
}

void install_callbacks(GLFWwindow* window, WindowState& st) {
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
    glfwSetWindowContentScaleCallback(window, on_content_scale);
}

// The ImGui context, made once the first window exists (the font atlas may
// still be building until then) and kept when a renderer has to be swapped.
void create_context(const WindowOptions& options) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext(options.font_atlas ? options.font_atlas() : nullptr);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no window geometry is remembered between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // frames run only on input
    ImGui::StyleColorsDark();
}

// A window drawn by `renderer`, or why there is none; nothing of a failed
// attempt is left behind (the ImGui context stays for the next one).
Result<GLFWwindow*> open_window(Renderer& renderer, const WindowOptions& options, WindowState& st) {
    g_glfw_error.clear();
    if (Status s = renderer.available(); !s) return describe(s.error().chain());
    glfwDefaultWindowHints();
    renderer.hint();
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    // Shown once its renderer has started: a window given up for the other
    // renderer never flashes on screen.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_id.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_id.c_str());
    GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!window) return describe("не удалось открыть окно");
    g_stats.step("window");
    install_callbacks(window, st);
    if (!ImGui::GetCurrentContext()) create_context(options);
    if (Status s = renderer.init(window); !s) {
        renderer.shutdown();
        glfwDestroyWindow(window);
        return s.take_error();
    }
    glfwShowWindow(window);
    return window;
}

}  // namespace

const char* renderer_name(RendererKind kind) { return kind == RendererKind::OpenGl ? "OpenGL" : kGpuRendererName; }

std::string fallback_notice(const RendererStart& start) {
    if (!start.chosen_failed) return {};
    return std::string("Выбранная отрисовка (") + renderer_name(start.chosen) +
           ") не запустилась: " + start.chosen_failed->chain() + ". Окно рисуется через " +
           renderer_name(start.used) + "; выбор в настройках не изменён";
}

Status run(RendererKind kind, const WindowOptions& options, const ClientFactory& factory) {
    g_stats.step("run");
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) return describe("не удалось открыть окно");

    // The chosen renderer, else at once the other one: a machine without a
    // working GPU driver still gets its window, and the status line says why.
    RendererStart start{kind, kind, std::nullopt};
    WindowState st;
    std::unique_ptr<Renderer> renderer = make_renderer(kind);
    Result<GLFWwindow*> opened = open_window(*renderer, options, st);
    if (!opened && options.fallback) {
        start.chosen_failed = opened.error();
        start.used = kind == RendererKind::OpenGl ? RendererKind::Gpu : RendererKind::OpenGl;
        renderer = make_renderer(start.used);
        opened = open_window(*renderer, options, st);
        if (!opened)
            opened = Error(std::string("ни один способ отрисовки не запустился (") + renderer_name(kind) + ": " +
                           start.chosen_failed->chain() + "; " + renderer_name(start.used) + ": " +
                           opened.error().chain() + ")");
    }
    if (!opened) {
        if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
        glfwTerminate();
        return opened.take_error();
    }
    GLFWwindow* window = *opened;
    RendererKind current = start.used;
    auto cleanup = [&] {
        renderer->shutdown();
        ImGui::DestroyContext();
        if (window) glfwDestroyWindow(window);
        glfwTerminate();
    };
    // For the tests only: the device is taken as lost after the first frame.
    bool simulate_loss = std::getenv("VARNOLT_TEST_DEVICE_LOSS") != nullptr;
    Status failure;
    std::string notice;  // for the next frame, after a change of renderer

    g_stats.step("renderer");
    // A request while one is pending posts nothing: the frame that will
    // drain the queues has not started yet. The flag is lowered as a frame
    // starts, before it drains them, so no event is left unseen.
    Waker waker([] {
        if (g_redraw.exchange(true, std::memory_order_acq_rel)) return;
        g_stats.wakes.fetch_add(1, std::memory_order_relaxed);
        glfwPostEmptyEvent();
    });
    std::unique_ptr<Client> client = factory(waker, start);
    st.input.waker = waker;
    g_stats.step("client");

    // The style as made, at one pixel per point; each scale is made from it.
    const ImGuiStyle base_style = ImGui::GetStyle();
    float scale = 1.0f;

    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    FramePacer pacer(FramePacer::refresh_interval(mode ? mode->refreshRate : 0));
    FrameStats& stats = g_stats;
    stats.started = FramePacer::Clock::now();
    // A minimised window draws nothing (restoring it is input), but what the
    // sessions send is still taken in, at most this often, so a flood into a
    // minimised window does not queue up without bound.
    constexpr auto kBackgroundInterval = std::chrono::milliseconds(50);
    FramePacer::Clock::time_point next_background{};
    while (!glfwWindowShouldClose(window)) {
        const bool iconified = glfwGetWindowAttrib(window, GLFW_ICONIFIED);
        const FramePacer::Next next = pacer.next(FramePacer::Clock::now());
        if (iconified) {
            const auto wait = std::chrono::duration<double>(next_background - FramePacer::Clock::now()).count();
            if (g_redraw.load(std::memory_order_acquire) && wait > 0)
                glfwWaitEventsTimeout(wait);
            else if (g_redraw.load(std::memory_order_acquire))
                glfwPollEvents();
            else
                glfwWaitEvents();
        } else if (next.draw_now) {
            glfwPollEvents();
        } else if (next.due_at) {
            const double wait = std::chrono::duration<double>(*next.due_at - FramePacer::Clock::now()).count();
            if (wait > 0)
                glfwWaitEventsTimeout(wait);
            else
                glfwPollEvents();
        } else {
            glfwWaitEvents();
        }
        ++stats.loop_wakeups;
        if (st.dirty) pacer.input();
        st.dirty = false;
        if (g_redraw.load(std::memory_order_acquire)) pacer.redraw();
        const auto now = FramePacer::Clock::now();
        if (glfwGetWindowAttrib(window, GLFW_ICONIFIED)) {
            // Lowered before the step, as for a frame: a request made during
            // it posts a new wake. The pacer keeps its pending redraw for the
            // first frame after the restore.
            if (g_redraw.load(std::memory_order_acquire) && now >= next_background) {
                g_redraw.store(false, std::memory_order_release);
                ++stats.background_steps;
                client->background_step();
                next_background = now + kBackgroundInterval;
            }
            continue;
        }
        if (!pacer.next(now).draw_now) continue;
        g_redraw.store(false, std::memory_order_release);
        ++stats.frames;

        // Followed live: a move to another monitor or a new system setting
        // rescales at the next frame, fonts included.
        if (const float now_scale = content_scale(window); now_scale != scale) {
            scale = now_scale;
            scale_style(ImGui::GetStyle(), base_style, scale);
        }
        if (client->prepare_frame(scale)) renderer->fonts_changed();
        if (stats.frames == 1) stats.step("fonts");
        renderer->new_frame();
        // The renderer has its copy of the atlas now; the CPU side (an alpha
        // and an RGBA image of the whole atlas) is only needed again when
        // the fonts are rebuilt, which makes it anew. The build's input
        // (Dear ImGui's own copies of the font files, some 3 MB) stays: a
        // renderer made anew (a lost device, or the other renderer taking
        // over) uploads the atlas again, and Dear ImGui then builds it from
        // that input.
        if (ImFontAtlas* atlas = ImGui::GetIO().Fonts; atlas->TexPixelsAlpha8 || atlas->TexPixelsRGBA32) {
            atlas->ClearTexData();
#ifdef __GLIBC__
            // Building the atlas freed much more than it kept; give it back.
            malloc_trim(0);
#endif
        }
        ImGui::NewFrame();
        FrameInput input = std::move(st.input);
        st.input = FrameInput{};
        st.input.waker = waker;
        input.scale = scale;
        input.renderer_notice = std::exchange(notice, {});
        client->frame(input);
        ImGui::Render();
        const auto rendering = FramePacer::Clock::now();
        if (stats.frames == 1) stats.step("laid_out");
        stats.frame_work += rendering - now;
        Status drawn = renderer->render(ImGui::GetDrawData());
        if (drawn && simulate_loss) drawn = Error(std::string(renderer_name(current)) + ": устройство потеряно (проверка)");
        simulate_loss = false;
        if (!drawn) {
            // The device is gone for good: the other renderer takes over in a
            // new window, the App and its sessions stay as they are.
            const RendererKind failed = current;
            current = failed == RendererKind::OpenGl ? RendererKind::Gpu : RendererKind::OpenGl;
            renderer->shutdown();
            glfwDestroyWindow(window);
            window = nullptr;
            renderer = make_renderer(current);
            Result<GLFWwindow*> replaced = open_window(*renderer, options, st);
            if (!replaced) {
                failure = replaced.take_error().wrap(drawn.error().chain() + "; " + renderer_name(current));
                break;
            }
            window = *replaced;
            notice = std::string("Отрисовка ") + renderer_name(failed) + " остановилась: " + drawn.error().chain() +
                     ". Окно рисуется через " + renderer_name(current) + "; выбор в настройках не изменён";
            pacer.redraw();
        }
        const auto done = FramePacer::Clock::now();
        stats.render += done - rendering;
        pacer.drawn(now, done - now);
        if (stats.frames == 1) stats.step("first_frame");
    }
    stats.renderer = renderer->describe();
    stats.report();
    client.reset();
    cleanup();
    return failure;
}

}  // namespace varnolt::shell
