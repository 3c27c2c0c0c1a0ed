#include "app/app.h"

#include <imgui.h>

#include "app/data_dir.h"
#include "app/startup.h"
#include "platform/platform.h"
#include "shell/builtin_fonts.h"

namespace varnolt {

App::App(Waker waker) : gui_context(std::move(waker)) {
    StartupState st = load_startup_state(data_dir(), platform::roaming_data_folder());
    tree = std::move(st.tree);
    vault_params = std::move(st.vault_params);
    status = std::move(st.status);
    settings = std::move(st.settings);
    runtime_ = std::make_unique<Runtime>();
}

App::~App() = default;

bool App::prepare_frame() {
    if (fonts_built_) return false;
    fonts_built_ = true;
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    static const ImWchar ranges[] = {0x0020, 0x00FF, 0x0400, 0x052F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x25FF, 0};
    auto ui = shell::dejavu_sans_ttf();
    io.Fonts->AddFontFromMemoryTTF(const_cast<unsigned char*>(ui.data()), static_cast<int>(ui.size()), 16.0f, &cfg, ranges);
    io.Fonts->Build();
    return true;
}

void App::frame(const shell::FrameInput& input) {
    gui_context = input.waker;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##central", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoSavedSettings);
    ImGui::TextUnformatted("Выбери подключение слева или создай новое: правый клик по папке.");
    draw_status_line(status);
    ImGui::End();
}

void draw_status_line(const std::string& status) {
    if (status.empty()) return;
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 128, 128, 255));
    ImGui::TextWrapped("%s", status.c_str());
    ImGui::PopStyleColor();
}

}  // namespace varnolt
