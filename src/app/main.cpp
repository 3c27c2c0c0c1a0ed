// Entry point: resolve the data directory, read the renderer choice, open the
// window and run the App. A renderer that cannot start gives way to the other
// one, which the status line reports; exit status 1 only when no window can
// be drawn at all.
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
#include "app/startup.h"
#include "config/settings.h"
#include "platform/platform.h"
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

// What start-up has to say joins what loading the files had to say.
void add_status(varnolt::StartupState& state, const std::string& text) {
    if (text.empty()) return;
    state.status = state.status.empty() ? text : state.status + "\n" + text;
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
            return shell::run(renderer, options, [&](const Waker& waker, const shell::RendererStart& start) {
                StartupState state = load_startup_state(data_dir(), platform::roaming_data_folder());
                add_status(state, shell::fallback_notice(start));
                auto app = std::make_unique<App>(waker, std::move(state), data_dir());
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
        const std::string text = "Окно программы не открылось: " + result.error().chain();
        std::fprintf(stderr, "varnolt: %s\n", text.c_str());
        shell::show_fatal_error(text);
        return 1;
    }
    return 0;
}
