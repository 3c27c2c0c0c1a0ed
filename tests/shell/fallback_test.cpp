// What the status line says when the chosen renderer gave way to the other.
#include <gtest/gtest.h>

#include "shell/renderer.h"
#include "shell/shell.h"

namespace varnolt::shell {
namespace {

// With the chosen renderer also the one in use and no error given, the notice is the empty string,
// so the status line has nothing to show.
TEST(FallbackNotice, NamesTheChosenRendererItsErrorChainAndTheOneInUse) {
    EXPECT_EQ(fallback_notice({RendererKind::Gpu, RendererKind::Gpu, std::nullopt}), "");
    EXPECT_EQ(fallback_notice({RendererKind::OpenGl, RendererKind::OpenGl, std::nullopt}), "");

    // The expected text shows the chain read outermost first: the wrapped context, renderer name
    // and call, comes before the inner cause, joined by ": ".
    const Error cause = Error("нет устройства").wrap(std::string(kGpuRendererName) + ": vkCreateInstance");
    const std::string gpu_failed = fallback_notice({RendererKind::Gpu, RendererKind::OpenGl, cause});
    EXPECT_EQ(gpu_failed, std::string("Выбранная отрисовка (") + kGpuRendererName + ") не запустилась: " +
                              kGpuRendererName +
                              ": vkCreateInstance: нет устройства. Окно рисуется через OpenGL; выбор в настройках "
                              "не изменён");

    // The opposite direction is checked only by substrings: the chosen renderer is named in
    // parentheses before its error, and the one in use follows "через".
    const std::string gl_failed =
        fallback_notice({RendererKind::OpenGl, RendererKind::Gpu, Error("GLX: контекст 3.0 не создан")});
    EXPECT_NE(gl_failed.find("(OpenGL) не запустилась: GLX: контекст 3.0 не создан"), std::string::npos);
    EXPECT_NE(gl_failed.find(std::string("через ") + kGpuRendererName), std::string::npos);
}

}  // namespace
}  // namespace varnolt::shell
