// The menu bar's outcome applied to the App: saving the settings, the font
// file dialog, the data folder, the master password and the active tab's
// SFTP toggle and reconnect.
#include "app/app.h"
#include "base/file.h"
#include "import/ssh_import.h"
#include "platform/dialogs.h"
#include "platform/platform.h"

namespace varnolt {

menus::MenuContext App::menu_context() {
    menus::MenuContext c;
    c.data_dir = files.dir;
    c.data_dir_is_roaming = data_dir_is_roaming_;
    c.master_password = vault.vault.master_password();
    if (active_tab && *active_tab < tabs.size()) {
        Tab& tab = tabs[*active_tab];
        c.sftp_shown = &tab.sftp.shown;
        c.session_closed = tab.term->closed;
    }
    c.mono_font = fonts_.term_font();
    return c;
}

void App::save_settings_now() {
    // A failed save leaves the new value in effect; the next save writes it all.
    if (Status r = write_settings(settings); !r) status = menus::kSaveFailedPrefix + r.error().chain();
}

void App::apply_menu(const menus::MenuOutcome& m, std::optional<std::uint64_t>& reconnect) {
    if (m.appearing) gui_context.request_redraw();
    if (m.font_choice) {
        settings.term_font = *m.font_choice;
        save_settings_now();
    }
    if (m.browse_font) {
        platform::FileDialog d;
        d.title = "Шрифт терминала";
        d.filters = {{menus::kFontsFilterName, {"ttf", "otf"}}};
        if (const std::optional<std::filesystem::path> picked = platform::open_file_dialog(d)) {
            settings.term_font = display_path(*picked);
            save_settings_now();
        }
    }
    if (m.settings_changed) save_settings_now();
    if (m.open_data_folder) platform::open_folder(files.dir);
    if (m.import_ssh_config || m.import_pick_file) {
        const std::filesystem::path home = platform::profile_folder().value_or(std::filesystem::path());
        std::optional<std::filesystem::path> file = home / ".ssh" / "config";
        if (m.import_pick_file) {
            platform::FileDialog d;
            d.title = "Файл настроек OpenSSH";
            if (std::error_code ec; std::filesystem::is_directory(home / ".ssh", ec)) d.start_folder = home / ".ssh";
            file = platform::open_file_dialog(d);
        }
        if (file) import_ssh_config(*file, import::default_import_options(home));
    }
    if (m.enable_master_password) open_enable_dialog(vault);
    if (m.disable_master_password) disable_master_password(vault, tree, status);
    if (m.reconnect && active_tab && *active_tab < tabs.size()) reconnect = tabs[*active_tab].id;
}

// A new folder at the end of the tree; nothing that exists is changed. The
// tree is saved once, and the status line then reports the import (or the
// failed save).
void App::import_ssh_config(const std::filesystem::path& file, const import::ImportOptions& options) {
    Result<import::ImportResult> imported = import::import_ssh_config(file, options, tree);
    if (!imported) {
        status = "Импорт не удался: " + imported.error().chain();
        return;
    }
    if (imported->imported == 0) {  // no folder for nothing
        status = import::import_status(*imported);
        return;
    }
    tree.folders.push_back(std::move(imported->folder));
    save_tree();
    if (status.empty()) status = import::import_status(*imported);
}

}  // namespace varnolt
