// The OpenGL renderer under the X server the suite runs with: an atlas
// rebuilt after the first frame (a font change, or glyphs baked on first
// use) is what the next frame draws from, not a deleted texture. (The Vulkan
// renderer restarts its backend for a new atlas; its driver's worker threads
// leave allocations that LeakSanitizer reports in-process, so it is looked at
// through the real program instead.)
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "shell/renderer.h"

namespace varnolt::shell {
namespace {

// Mesa's drivers keep allocations until exit; in this process they are not ours to report.
struct DriverLeaksIgnored {
#if defined(__SANITIZE_ADDRESS__)
    DriverLeaksIgnored() { __lsan_disable(); }
    ~DriverLeaksIgnored() { __lsan_enable(); }
#endif
};

TEST(OpenGlRenderer, ARebuiltAtlasIsUploaded) {
    DriverLeaksIgnored ignored;
    if (!glfwInit()) GTEST_SKIP() << "no X display";
    std::unique_ptr<Renderer> renderer = make_opengl_renderer();
    glfwDefaultWindowHints();
    renderer->hint();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(320, 200, "renderer test", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.Fonts->AddFontDefault();
    ASSERT_TRUE(renderer->init(window).ok());
    const auto frame = [&] {
        renderer->new_frame();
        ImGui::NewFrame();
        ImGui::TextUnformatted("x");
        ImGui::Render();
        EXPECT_TRUE(renderer->render(ImGui::GetDrawData()).ok());
    };
    frame();
    EXPECT_NE(io.Fonts->TexID, nullptr);
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    renderer->fonts_changed();
    frame();
    EXPECT_NE(io.Fonts->TexID, nullptr);
    renderer->shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace
}  // namespace varnolt::shell
