#include "app/app.h"

#include <imgui.h>

#include "app/data_dir.h"
#include "base/file.h"
#include "base/secret_input.h"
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
      files{std::move(dir)},
      connections_file_(files.connections()),
      settings_file_(files.settings()) {
    if (st.connections_load_failed) connections_file_.load_failed();
    if (st.settings_load_failed) settings_file_.load_failed();
    const std::optional<std::filesystem::path> roaming = platform::roaming_data_folder();
    data_dir_is_roaming_ = roaming && platform::same_path(*roaming, files.dir);
    write_settings = [this](const Settings& s) -> Status {
        auto r = settings_file_.save(s);
        if (!r) return r.take_error();
        if (*r) note_kept(kept_settings_notice(**r));
        return {};
    };
    // The vault's flows save the tree through the App, so a connections.toml
    // that failed to load is kept aside for them too.
    vault = VaultState(std::move(st.vault_params),
                       VaultFiles{files.vault(), [this](const Folder& t) -> Status {
                                      Status r = write_tree(t);
                                      if (!r) return r.take_error().wrap("запись " + display_path(files.connections()));
                                      return {};
                                  }});
    runtime_ = std::make_unique<Runtime>();
    session_starter = runtime_session_starter(*runtime_);
}

App::~App() {
    // Tabs first: their queue ends tell the tasks to stop.
    tabs.clear();
    runtime_.reset();
}

namespace {

// Names come from outside and may be in any script: the interface font bakes
// what it lacks before the frame that shows them.
void want_glyphs_of(term::TermFonts& fonts, const Folder& folder) {
    fonts.want_ui_text(folder.name);
    for (const Connection& c : folder.connections) {
        fonts.want_ui_text(c.name);
        fonts.want_ui_text(c.host);
        fonts.want_ui_text(c.user);
    }
    for (const Folder& f : folder.folders) want_glyphs_of(fonts, f);
}

}  // namespace

bool App::prepare_frame(float scale) {
    // A failed save after a font reset is not worth a second message.
    const auto apply = [&] {
        return term::apply_fonts(
            fonts_, settings, status, [&](const Settings& s) { (void)write_settings(s); }, scale);
    };
    bool changed = apply();
    want_glyphs_of(fonts_, tree);
    for (const Tab& t : tabs) fonts_.want_ui_text(t.title);
    fonts_.want_ui_text(status);
    if (fonts_.ui_glyphs_pending()) changed |= apply();
    applied_font = fonts_.applied();
    return changed;
}

void App::frame(const shell::FrameInput& input) {
    gui_context = input.waker;
    if (!input.renderer_notice.empty()) status = input.renderer_notice;
    // Typed characters show in text fields before they are part of a name.
    for (const shell::InputEvent& e : input.events)
        if (e.kind == shell::InputEvent::Kind::Text) fonts_.want_ui_char(e.ch);
    if (fonts_.ui_glyphs_pending()) gui_context.request_redraw();

    if (vault_locked(vault)) {
        // The unlock screen is its own window over the whole viewport.
        const std::string before = status;
        draw_unlock_screen(vault, tree, status);
        end_frame(before);
        return;
    }

    drain_events();

    layout::Panels panels(input.scale);

    // A tab id, not an index: the tab bar, drawn later, may close a tab.
    std::optional<std::uint64_t> reconnect;
    if (panels.begin_top_menu_bar("menu")) {
        const menus::MenuOutcome menu = menus::draw_menu_bar(settings, menu_context());
        panels.end_top_menu_bar();
        apply_menu(menu, reconnect);
    }

    draw_enable_dialog(vault, tree, status);

    std::vector<TreeAction> actions;
    panels.begin_left("tree", tree_width_);
    draw_sidebar(tree, search, editor, actions);
    panels.end();

    // The status line has a row of its own under the central panel: the
    // terminal takes all the room it is given and would cover it.
    const std::string laid_out = status;
    const layout::Area status_row =
        panels.take_bottom(status_line_height(status, panels.remaining_width(), panels.remaining_height()));
    panels.begin_central("central");
    draw_central(input, reconnect, actions);
    panels.end();
    if (status_row.size.y > 0) {
        panels.begin_area("status", status_row);
        draw_status_line(status);
        panels.end();
    }

    if (reconnect && gui_context)
        if (const std::optional<std::size_t> i = tab_index(*reconnect)) reconnect_tab(*i);
    if (folder_rename) draw_folder_rename();
    for (const TreeAction& a : actions) apply_action(a);
    end_frame(laid_out);
}

void App::background_step() {
    // As in a frame: nothing reaches the sessions' tabs while the vault is locked.
    if (vault_locked(vault)) return;
    drain_events();
}

void App::end_frame(const std::string& laid_out) {
    if (!kept_notice_.empty()) {
        status = status.empty() ? kept_notice_ : status + ". " + kept_notice_;
        kept_notice_.clear();
    }
    // Typed secrets of a window that was not drawn this frame (a prompt
    // dropped with its session, an editor closed) are wiped from ImGui.
    forget_secret_input_if_gone();
    // The status row is sized by the text it showed; a text changed after
    // the layout gets a frame of its own. So do glyphs asked for by what
    // this frame took in (a listing's names): the next frame bakes them.
    if (status != laid_out || fonts_.ui_glyphs_pending()) gui_context.request_redraw();
}

std::optional<std::size_t> App::tab_index(std::uint64_t id) const {
    for (std::size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].id == id) return i;
    return std::nullopt;
}

Status App::write_tree(const Folder& root) {
    auto r = connections_file_.save(root);
    if (!r) return r.take_error();
    if (*r) note_kept(kept_broken_notice(**r));
    return {};
}

void App::note_kept(std::string notice) {
    kept_notice_ = kept_notice_.empty() ? std::move(notice) : kept_notice_ + ". " + notice;
}

void App::draw_central(const shell::FrameInput& input, std::optional<std::uint64_t>& reconnect,
                       std::vector<TreeAction>& actions) {
    std::vector<tabbar::TabLabel> labels;
    labels.reserve(tabs.size());
    for (const Tab& t : tabs) labels.push_back({t.id, t.title, forwards_tooltip(t.forwards)});
    tabbar::apply(tabbar::draw(labels, active_tab), tabs, active_tab);

    if (active_tab && *active_tab < tabs.size())
        draw_session_tab(tabs[*active_tab], input, reconnect);
    else
        draw_manager_view(actions);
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

float status_line_height(const std::string& status, float width, float available) {
    if (status.empty()) return 0.0f;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float wrap = std::max(1.0f, width - 2.0f * style.WindowPadding.x);
    const float text = ImGui::CalcTextSize(status.c_str(), nullptr, false, wrap).y;
    const float full = text + style.ItemSpacing.y + 2.0f * style.WindowPadding.y;
    // A very long message (a whole error chain) scrolls in a third of the
    // height instead of pushing the terminal away.
    const float one_line = ImGui::GetTextLineHeight() + style.ItemSpacing.y + 2.0f * style.WindowPadding.y;
    return std::min(full, std::max(one_line, available / 3.0f));
}

void draw_status_line(const std::string& status) {
    if (status.empty()) return;
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 128, 128, 255));
    ImGui::TextWrapped("%s", status.c_str());
    ImGui::PopStyleColor();
}

}  // namespace varnolt
