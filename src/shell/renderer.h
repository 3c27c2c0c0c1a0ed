// What the window needs from a renderer; one implementation per graphics API.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

struct GLFWwindow;
struct ImDrawData;

namespace varnolt::shell {

class Renderer {
public:
    virtual ~Renderer() = default;
    // Whether the graphics API can be used at all, before a window exists.
    virtual Status available() { return {}; }
    // Window hints before the window is created.
    virtual void hint() = 0;
    // After the window exists: the API and the ImGui backend.
    virtual Status init(GLFWwindow* window) = 0;
    virtual void new_frame() = 0;
    virtual void fonts_changed() = 0;
    // Draws and presents the frame. An error only when the device is gone
    // for good (lost, and not made again): the window then needs the other
    // renderer.
    virtual Status render(ImDrawData* draw) = 0;
    virtual void shutdown() = 0;
    // How frames reach the screen, for the benchmarks' frame counts.
    virtual std::string describe() const = 0;
};

std::unique_ptr<Renderer> make_opengl_renderer();
// Direct3D 12 on Windows, Vulkan elsewhere.
std::unique_ptr<Renderer> make_gpu_renderer();
extern const char* const kGpuRendererName;

}  // namespace varnolt::shell
