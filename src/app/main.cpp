// Entry point: resolve the data directory, read the renderer choice, open the
// window and run the App. Exit status 1 when the window or the renderer
// cannot be created.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/app.h"
#include "app/data_dir.h"
#include "config/settings.h"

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
    Status result = [&]() -> Status {
        try {
            return shell::run(renderer, shell::WindowOptions{}, [](const Waker& waker) {
                auto app = std::make_unique<App>(waker);
                open_for_bench(*app);
                return app;
            });
        } catch (const std::system_error& e) {
            // Threads of the async runtime could not be started.
            std::fprintf(stderr, "varnolt: не удалось запустить асинхронную среду выполнения: %s\n", e.what());
            std::exit(1);
        }
    }();
    if (!result) {
        std::fprintf(stderr, "varnolt: %s\n", result.error().chain().c_str());
        std::fprintf(stderr, "varnolt: другой способ отрисовки выбирается строкой renderer = \"%s\" в settings.toml\n",
                     renderer == shell::RendererKind::OpenGl ? "gpu" : "opengl");
        return 1;
    }
    return 0;
}
