// CPU time of one frame of the connection-manager view (sidebar, tab bar,
// placeholder) with 2,000 connections in 200 folders, against the same frame
// with an empty tree. Window-less ImGui: NewFrame, the App's frame, Render.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"

namespace varnolt {
namespace {

// Builds 200 folders of 10 connections each, 2,000 in all; folder 4, entry 2 gets the name
// server-4-2 and the host host42.example.org.
Folder big_tree() {
    Folder root{"Подключения", {}, {}};
    for (int f = 0; f < 200; ++f) {
        Folder folder{"Папка " + std::to_string(f), {}, {}};
        for (int c = 0; c < 10; ++c) {
            Connection conn;
            conn.name = "server-" + std::to_string(f) + "-" + std::to_string(c);
            conn.host = "host" + std::to_string(f * 10 + c) + ".example.org";
            conn.user = "admin";
            folder.connections.push_back(std::move(conn));
        }
        root.folders.push_back(std::move(folder));
    }
    return root;
}

class Harness {
public:
    // Runs two frames before returning, so that first-frame work is not part of any timed loop.
    Harness(Folder tree, std::string search) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // With no ini file, ImGui neither loads nor saves window state, so every run starts from
        // the same layout.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 640);
        io.DeltaTime = 1.0f / 60.0f;
        // The process id keeps the directories of concurrent runs apart.
        dir_ = std::filesystem::temp_directory_path() / ("varnolt-frame-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        StartupState st;
        st.tree = std::move(tree);
        app_ = std::make_unique<App>(Waker([] {}), std::move(st), dir_);
        app_->search = std::move(search);
        input_.waker = Waker([] {});
        frame();
        frame();
    }
    // The App goes first, while the ImGui context it was built under still exists; the temporary
    // directory is removed last.
    ~Harness() {
        app_.reset();
        ImGui::DestroyContext(ctx_);
        std::filesystem::remove_all(dir_);
    }

    void frame() {
        // When prepare_frame reports true, the font atlas pixels are fetched as a renderer would
        // fetch them before drawing; nothing is uploaded, since there is no window.
        if (app_->prepare_frame()) {
            unsigned char* px = nullptr;
            int w = 0, h = 0;
            ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        }
        ImGui::NewFrame();
        app_->frame(input_);
        ImGui::Render();
    }

    // Opens every first-level folder header, as a user who expanded them all.
    void open_all_folders() {
        ImGuiWindow* scroll = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::string(w->Name).starts_with("tree/tree_scroll")) scroll = w;
        // Without the scroll window nothing is opened, and the folders stay closed.
        if (!scroll) return;
        const int root_id = -1;
        // The seed hashes the int -1 under the scroll window's id, then the label "folder". Each
        // folder's id hashes its index under that seed, then "folder" again. Storing 1 under an id
        // marks that tree node as open.
        const ImGuiID root = ImHashStr("folder", 0, ImHashData(&root_id, sizeof(int), scroll->ID));
        for (int i = 0; i < static_cast<int>(app_->tree.folders.size()); ++i)
            scroll->StateStorage.SetInt(ImHashStr("folder", 0, ImHashData(&i, sizeof(int), root)), 1);
        // Two frames let the opened headers take effect before timing starts.
        frame();
        frame();
    }

private:
    ImGuiContext* ctx_ = nullptr;
    std::filesystem::path dir_;
    std::unique_ptr<App> app_;
    shell::FrameInput input_;
};

void BM_FrameEmptyTree(benchmark::State& state) {
    Harness h(default_tree(), "");
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_FrameEmptyTree)->Unit(benchmark::kMicrosecond);

void BM_FrameTreeFoldersClosed(benchmark::State& state) {
    Harness h(big_tree(), "");
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_FrameTreeFoldersClosed)->Unit(benchmark::kMicrosecond);

void BM_FrameTreeAllFoldersOpen(benchmark::State& state) {
    Harness h(big_tree(), "");
    h.open_all_folders();
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_FrameTreeAllFoldersOpen)->Unit(benchmark::kMicrosecond);

void BM_FrameSearchMatchingAll(benchmark::State& state) {
    Harness h(big_tree(), "EXAMPLE");
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_FrameSearchMatchingAll)->Unit(benchmark::kMicrosecond);

void BM_FrameSearchMatchingTen(benchmark::State& state) {
    // Only the ten names server-42-0 to server-42-9 contain this text; no host does.
    Harness h(big_tree(), "server-42-");
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_FrameSearchMatchingTen)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnolt

BENCHMARK_MAIN();
