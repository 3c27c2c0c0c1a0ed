#include "shell/renderer.h"

namespace varnolt::shell {

std::unique_ptr<Renderer> make_vulkan_renderer() { return make_opengl_renderer(); }

}  // namespace varnolt::shell
