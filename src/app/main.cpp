// Entry point: resolve the data directory, read the renderer choice, open the
// window and run the App. Exit status 1 when the window or the renderer
// cannot be created.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

#include <imgui.h>

#include "app/app.h"
#include "app/data_dir.h"
#include "config/settings.h"
#include "term/fonts.h"

namespace {

// Set only by bench/e2e_bench: the name of a connection in the top folder,
// opened as the window opens, so the benchmark needs no clicks to find it.
void open_for_bench(varnolt::App& app) {
    const char* name = std::getenv("VARNOLT_BENCH_OPEN");
    if (!name) return;
    for (const varnolt::Connection& c : app.tree.connections)
        if (c.name == name) return app.open_tab(c);
}

}  // namespace

int main() {
    using namespace varnolt;
    // A peer that goes away must end its session, not the program (Windows
    // has no such signal: a failed send is an error there).
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const Settings first = load_settings(data_files().settings());
    const auto renderer = first.renderer == kRendererOpenGl ? shell::RendererKind::OpenGl : shell::RendererKind::Gpu;

    // The first font atlas is built on a thread of its own while the window
    // is made (most of the start-up is the driver's) and becomes the ImGui
    // context's as that is created. No context exists while it builds: ImGui
    // counts every allocation into the current context.
    term::TermFonts fonts;
    const auto atlas = std::make_unique<ImFontAtlas>();
    std::thread ahead;
    try {
        ahead = std::thread([&] {
            fonts.prepare_into(*atlas, first.term_font, first.text_gamma, first.font_size);
            // The renderers upload the atlas as RGBA: convert it here too.
            unsigned char* pixels = nullptr;
            int width = 0, height = 0;
            atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
        });
    } catch (const std::system_error&) {
        // No thread: the first frame builds the fonts.
    }
    const auto built = [&] {
        if (ahead.joinable()) ahead.join();
    };
    shell::WindowOptions options;
    options.font_atlas = [&]() -> ImFontAtlas* {
        built();
        return atlas.get();
    };

    Status result = [&]() -> Status {
        try {
            return shell::run(renderer, options, [&](const Waker& waker) {
                auto app = std::make_unique<App>(waker);
                built();
                app->adopt_fonts(std::move(fonts));
                open_for_bench(*app);
                return app;
            });
        } catch (const std::system_error& e) {
            // Threads of the async runtime could not be started.
            std::fprintf(stderr, "varnolt: не удалось запустить асинхронную среду выполнения: %s\n", e.what());
            std::exit(1);
        }
    }();
    built();
    if (!result) {
        std::fprintf(stderr, "varnolt: %s\n", result.error().chain().c_str());
        std::fprintf(stderr, "varnolt: другой способ отрисовки выбирается строкой renderer = \"%s\" в settings.toml\n",
                     renderer == shell::RendererKind::OpenGl ? "gpu" : "opengl");
        return 1;
    }
    return 0;
}
