#include "app/app.h"

#include <imgui.h>

#include "app/data_dir.h"
#include "connections/sidebar.h"
#include "platform/platform.h"
#include "tabbar/tabbar.h"

namespace varnolt {

App::App(Waker waker)
    : App(std::move(waker), load_startup_state(varnolt::data_dir(), platform::roaming_data_folder()),
          varnolt::data_dir()) {}

App::App(Waker waker, StartupState st, std::filesystem::path dir)
    : tree(std::move(st.tree)),
      settings(std::move(st.settings)),
      status(std::move(st.status)),
      gui_context(std::move(waker)),
      files{std::move(dir)} {
    vault = VaultState(std::move(st.vault_params), VaultFiles{files.vault(), save_tree_to(files.connections())});
    runtime_ = std::make_unique<Runtime>();
    session_starter = runtime_session_starter(*runtime_);
}

App::~App() {
    // Tabs first: their queue ends tell the tasks to stop.
    tabs.clear();
    runtime_.reset();
}

bool App::prepare_frame() {
    // A failed save after a font reset is not worth a second message.
    const bool changed = term::apply_fonts(fonts_, settings, status,
                                           [&](const Settings& s) { (void)save_settings(files.settings(), s); });
    applied_font = fonts_.applied();
    return changed;
}

void App::frame(const shell::FrameInput& input) {
    gui_context = input.waker;

    if (vault_locked(vault)) {
        // The unlock screen is its own window over the whole viewport.
        draw_unlock_screen(vault, tree, status);
        return;
    }

    drain_events();

    layout::Panels panels;

    std::optional<std::size_t> reconnect;
    if (panels.begin_top_menu_bar("menu")) {
        draw_menu_bar(reconnect);
        panels.end_top_menu_bar();
    }

    draw_enable_dialog(vault, tree, status);

    std::vector<TreeAction> actions;
    panels.begin_left("tree", tree_width_);
    draw_sidebar(tree, search, editor, actions);
    panels.end();

    panels.begin_central("central");
    draw_central(input, reconnect, actions);
    panels.end();

    if (reconnect && gui_context && *reconnect < tabs.size()) reconnect_tab(*reconnect);
    if (folder_rename) draw_folder_rename();
    for (const TreeAction& a : actions) apply_action(a);
}

void App::draw_menu_bar(std::optional<std::size_t>&) {
    // The menus come with the settings UI; the bar and the reconnect slot stay.
}

void App::draw_central(const shell::FrameInput& input, std::optional<std::size_t>& reconnect,
                       std::vector<TreeAction>& actions) {
    std::vector<tabbar::TabLabel> labels;
    labels.reserve(tabs.size());
    for (const Tab& t : tabs) labels.push_back({t.id, t.title});
    tabbar::apply(tabbar::draw(labels, active_tab), tabs, active_tab);

    if (active_tab && *active_tab < tabs.size())
        draw_session_tab(tabs[*active_tab], *active_tab, input, reconnect);
    else
        draw_manager_view(actions);
    draw_status_line(status);
}

void App::draw_folder_rename() {
    switch (draw_rename_window(*folder_rename)) {
        case RenameOutcome::Open:
            return;
        case RenameOutcome::Ok:
            apply_folder_rename(tree, *folder_rename);
            folder_rename.reset();
            save_tree();
            return;
        case RenameOutcome::Cancel:
            folder_rename.reset();
            return;
    }
}

void draw_status_line(const std::string& status) {
    if (status.empty()) return;
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 128, 128, 255));
    ImGui::TextWrapped("%s", status.c_str());
    ImGui::PopStyleColor();
}

}  // namespace varnolt
