// CPU time to build one frame of a full 200 x 50 coloured terminal: the walk
// over the cells (plan) and the whole Dear ImGui frame with the terminal in
// it, beside the same frame without the terminal (the peer: what the frame
// costs anyway). No renderer: the draw lists are built, not drawn.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "shell/shell.h"
#include "term/fonts.h"
#include "term/term_view.h"

namespace {

using namespace varnolt;

constexpr int kCols = 200, kRows = 50;

struct Gui {
    Gui() {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DeltaTime = 1.0f / 60;
        term::apply_fonts(fonts, settings, status, nullptr);
        unsigned char* px;
        int w, h;
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        const term::CellMetrics m = term::cell_metrics(fonts.term_font(), settings.font_size);
        io.DisplaySize = ImVec2(kCols * m.cell_width + 1, kRows * m.row_height + 1);
    }
    ~Gui() { ImGui::DestroyContext(ctx); }
    void frame(term::TermView* view) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("##bench", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::PopStyleVar();
        if (view)
            view->show({settings, true, input, fonts.term_font()});
        else
            ImGui::TextUnformatted("empty");
        ImGui::End();
        ImGui::Render();
    }
    ImGuiContext* ctx;
    Settings settings;
    std::string status;
    term::TermFonts fonts;
    shell::FrameInput input;
};

// `segment` characters per colour: 8 is like `ls --color` output, 1 makes
// every cell a run of its own (the worst case).
std::string coloured_screen(int segment) {
    std::string out;
    const char* words = "abcdefghijklmnopqrstuvwxyzабвгдежзийклмнопрстуфхцчшщ─│┌┐";
    const std::string text(words);
    for (int r = 0; r < kRows; ++r) {
        out += "\x1b[" + std::to_string(r + 1) + ";1H";
        for (int c = 0; c < kCols; ++c) {
            if (c % segment == 0) {
                const int k = (r * kCols + c) / segment;
                out += "\x1b[38;5;" + std::to_string(16 + k % 216) + "m";
                out += (k % 3 == 0) ? "\x1b[48;5;" + std::to_string(232 + k % 24) + "m" : "\x1b[49m";
            }
            out += static_cast<char>('a' + (r + c) % 26);
        }
    }
    return out + "\x1b[0m";
}

void prepare(Gui& gui, term::TermView& view, int segment) {
    gui.frame(&view);  // the first frame sizes the grid
    view.take_commands();
    view.feed_output(coloured_screen(segment));
    if (view.terminal().cols() != kCols || view.terminal().rows() != kRows) std::abort();
}

void BM_PlanFrame(benchmark::State& state) {
    Gui gui;
    term::TermView view;
    prepare(gui, view, static_cast<int>(state.range(0)));
    term::DrawParams p;
    p.metrics = term::cell_metrics(gui.fonts.term_font(), gui.settings.font_size);
    p.rows = kRows;
    p.scheme = &term::kSchemes[0];
    term::FramePaint paint;
    for (auto _ : state) {
        term::plan_frame(view.terminal(), p, paint);
        benchmark::DoNotOptimize(paint.runs.data());
    }
    state.counters["runs"] = static_cast<double>(paint.runs.size());
}
BENCHMARK(BM_PlanFrame)->Arg(8)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameWithTerminal(benchmark::State& state) {
    Gui gui;
    term::TermView view;
    prepare(gui, view, static_cast<int>(state.range(0)));
    for (auto _ : state) gui.frame(&view);
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_FrameWithTerminal)->Arg(8)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_FrameWithoutTerminal(benchmark::State& state) {
    Gui gui;
    for (auto _ : state) gui.frame(nullptr);
}
BENCHMARK(BM_FrameWithoutTerminal)->Unit(benchmark::kMicrosecond);

// Re-baking the atlas, as a change of font size or gamma does.
void BM_RebuildFonts(benchmark::State& state) {
    Gui gui;
    float gamma = 1.0f;
    for (auto _ : state) {
        gamma = gamma == 1.0f ? 1.2f : 1.0f;
        gui.fonts.prepare("", gamma, 14);
    }
    state.counters["atlas_px"] = static_cast<double>(ImGui::GetIO().Fonts->TexWidth) * ImGui::GetIO().Fonts->TexHeight;
}
BENCHMARK(BM_RebuildFonts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
