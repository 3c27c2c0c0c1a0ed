/*
 * Draws each ImGui frame through OpenGL in a GLFW window. The calls run in a fixed order: hint
 * before the window is created, init once it exists, then new_frame and render for every frame,
 * fonts_changed whenever the atlas is rebuilt, and shutdown at the end. shutdown undoes only the
 * steps that init finished. The three GL entry points are stored as pointers looked up through
 * GLFW. The time spent in buffer swaps is summed for describe.
 */
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <string>

#include "shell/renderer.h"

namespace varnolt::shell {

namespace {

class OpenGlRenderer final : public Renderer {
public:
    // Window hints only affect windows created after them, so this has to run before
    // glfwCreateWindow.
    void hint() override {
        glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    }

    Status init(GLFWwindow* window) override {
        window_ = window;
        // glfwGetProcAddress resolves against the current context, so the context is made current
        // before the lookups. A swap interval of 1 makes each swap wait for one vertical blank.
        glfwMakeContextCurrent(window);
        glfwSwapInterval(1);
        // Looked up, not imported: on Windows the program then starts (on
        // Direct3D 12) where opengl32.dll cannot be loaded.
        gl_.viewport = reinterpret_cast<decltype(gl_.viewport)>(glfwGetProcAddress("glViewport"));
        gl_.clear_color = reinterpret_cast<decltype(gl_.clear_color)>(glfwGetProcAddress("glClearColor"));
        gl_.clear = reinterpret_cast<decltype(gl_.clear)>(glfwGetProcAddress("glClear"));
        // If a lookup fails, init returns before ImGui is touched, so both ready flags stay false
        // and shutdown does nothing.
        if (!gl_.viewport || !gl_.clear_color || !gl_.clear) return Error("OpenGL: нет основных функций");
        if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) return Error("ImGui: не удалось подключить окно");
        // Each flag is set as soon as its step succeeds. For example, if the OpenGL 3 init fails,
        // glfw_ready_ is true and gl_ready_ is false, so shutdown calls only the GLFW backend's
        // shutdown.
        glfw_ready_ = true;
        if (!ImGui_ImplOpenGL3_Init("#version 130")) return Error("OpenGL 3: ImGui не удалось запустить");
        gl_ready_ = true;
        return {};
    }

    void new_frame() override {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        // This marks that the backend's device objects exist. Before this, fonts_changed only
        // destroys the texture and leaves its creation to the first NewFrame.
        device_objects_ = true;
    }

    void fonts_changed() override {
        // The backend makes its font texture together with its other objects
        // in the first NewFrame and never again: after that a rebuilt atlas
        // is uploaded here, or everything would draw from a deleted texture.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        if (device_objects_) ImGui_ImplOpenGL3_CreateFontsTexture();
    }

    Status render(ImDrawData* draw) override {
        int w = 0, h = 0;
        // The size comes from the framebuffer, in pixels, which is what the viewport needs.
        glfwGetFramebufferSize(window_, &w, &h);
        gl_.viewport(0, 0, w, h);
        const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        gl_.clear_color(bg.x, bg.y, bg.z, 1.0f);
        gl_.clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(draw);
        // Only the swap is timed, because with a swap interval of 1 it is where the wait for the
        // vertical blank falls.
        const auto t = std::chrono::steady_clock::now();
        glfwSwapBuffers(window_);
        swap_ += std::chrono::steady_clock::now() - t;
        return {};
    }

    void shutdown() override {
        // The backends are shut down in the reverse order of init.
        if (gl_ready_) ImGui_ImplOpenGL3_Shutdown();
        if (glfw_ready_) ImGui_ImplGlfw_Shutdown();
        gl_ready_ = glfw_ready_ = false;
    }

    std::string describe() const override {
        return "opengl, swap interval 1; ms in swap " +
               std::to_string(std::chrono::duration<double, std::milli>(swap_).count());
    }

private:
    GLFWwindow* window_ = nullptr;
    struct {
        void(APIENTRY* viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
        void(APIENTRY* clear_color)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
        void(APIENTRY* clear)(GLbitfield) = nullptr;
    } gl_;
    // This keeps adding up from construction onward and is never reset.
    std::chrono::steady_clock::duration swap_{};  // for the benchmarks
    bool glfw_ready_ = false, gl_ready_ = false;
    bool device_objects_ = false;
};

}  // namespace

std::unique_ptr<Renderer> make_opengl_renderer() { return std::make_unique<OpenGlRenderer>(); }

}  // namespace varnolt::shell
