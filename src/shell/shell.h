// The native window: GLFW with Dear ImGui on an OpenGL 3 or a GPU renderer
// (Direct3D 12 on Windows, Vulkan elsewhere).
// Frames run only on input or on a redraw request (Waker, any thread). The
// shell records each frame's keyboard events in their real order, which
// Dear ImGui 1.86 does not keep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/waker.h"
#include "shell/icon.h"

struct ImFontAtlas;

namespace varnolt::shell {

enum class RendererKind { OpenGl, Gpu };

// The short name of a renderer on this platform: "OpenGL", and "Direct3D 12"
// or "Vulkan" for the GPU one.
const char* renderer_name(RendererKind kind);

// Which renderer draws the window. When the chosen one cannot start, the
// other one is tried at once; the reason stays here for the status line.
struct RendererStart {
    RendererKind chosen = RendererKind::Gpu;
    RendererKind used = RendererKind::Gpu;
    std::optional<Error> chosen_failed;  // set exactly when used != chosen
};

// The status line's text after a fallback; empty when the chosen renderer runs.
std::string fallback_notice(const RendererStart& start);

struct InputEvent {
    enum class Kind { Key, Text };
    Kind kind = Kind::Key;
    // Key: GLFW key code (a physical position, independent of the layout),
    // scancode, modifier bits (GLFW_MOD_*), press or repeat (releases are
    // not recorded).
    int key = 0;
    int scancode = 0;
    int mods = 0;  // Text: set only for characters typed with Alt
    bool repeat = false;
    // Key: what the key types in the active keyboard layout, unshifted, when
    // it types a character (0: it does not, or the layout is not known).
    char32_t key_char = 0;
    // Text: one Unicode scalar value.
    char32_t ch = 0;
};

struct FrameInput {
    std::vector<InputEvent> events;
    std::vector<std::string> dropped_files;
    Waker waker;
    // Pixels per point for this frame (shell/scale.h): sizes given in points,
    // like the terminal's font size, are drawn this many times larger.
    float scale = 1.0f;
    // Set in the first frame after the renderer lost its device and the
    // other one took the window over: what the status line should say.
    std::string renderer_notice;
};

class Client {
public:
    virtual ~Client() = default;
    // Before ImGui::NewFrame, where the font atlas may be rebuilt (fonts are
    // baked at `scale` pixels per point); returns true when it was, so the
    // renderer uploads it again.
    virtual bool prepare_frame(float scale = 1.0f) {
        (void)scale;
        return false;
    }
    // One frame between ImGui::NewFrame and ImGui::Render.
    virtual void frame(const FrameInput& input) = 0;
    // While no frames run (a minimised window): takes in what arrived for a
    // redraw request without drawing, so nothing piles up. No ImGui calls.
    virtual void background_step() {}
};

struct WindowOptions {
    std::string title = "varnolt";
    std::string app_id = "varnolt";
    int width = 1000;  // logical points
    int height = 640;
    // Called once the window is made, before the ImGui context: the font
    // atlas the context is to use (the caller keeps it until run returns),
    // or nullptr for a fresh one. Lets the first atlas be built while the
    // window is made.
    std::function<ImFontAtlas*()> font_atlas;
    // Whether the other renderer is tried when the chosen one cannot start
    // (the benchmarks measure one renderer and want its failure instead).
    bool fallback = true;
};

using ClientFactory = std::function<std::unique_ptr<Client>(const Waker&, const RendererStart&)>;

// Opens the window with the chosen renderer (else the other one), builds the
// client through `factory` (after the window and renderer exist) and runs
// frames until the window is closed. An error when no window could be drawn.
Status run(RendererKind renderer, const WindowOptions& options, const ClientFactory& factory);

// Shows a start-up failure where the user sees it: a message box on Windows,
// where a window program has no console; nothing elsewhere, where standard
// error serves.
void show_fatal_error(const std::string& text);

}  // namespace varnolt::shell
