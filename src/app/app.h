// The application state owned by the GUI thread, and its frame: everything
// the user sees and edits lives here, and the frame is the only place where
// events from the session tasks are applied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/layout.h"
#include "app/menus.h"
#include "app/runtime.h"
#include "app/session_adapter.h"
#include "app/startup.h"
#include "app/tab.h"
#include "base/waker.h"
#include "config/connections.h"
#include "config/connections_file.h"
#include "config/data_files.h"
#include "config/settings.h"
#include "config/settings_file.h"
#include "import/ssh_import.h"
#include "connections/editor.h"
#include "connections/tree.h"
#include "shell/shell.h"
#include "term/fonts.h"
#include "vault/vault_ui.h"

namespace varnolt {

class App final : public shell::Client {
public:
    // Builds the App: migration, tree, vault parameters, settings, runtime.
    explicit App(Waker waker);
    // From state already loaded, with `dir` as the data directory.
    App(Waker waker, StartupState state, std::filesystem::path dir);
    ~App() override;

    bool prepare_frame(float scale = 1.0f) override;
    void frame(const shell::FrameInput& input) override;
    void background_step() override;

    Runtime& runtime() { return *runtime_; }

    // Opens a session tab for a copy of a saved connection.
    void open_tab(const Connection& connection);
    // Fonts prepared ahead into the context's own atlas (the program builds
    // the first atlas while its window is made): the first frame then has
    // nothing to build unless the settings say otherwise.
    void adopt_fonts(term::TermFonts&& fonts) { fonts_ = std::move(fonts); }
    void reconnect_tab(std::size_t index);
    // The index of the tab with this id, if it is still open.
    std::optional<std::size_t> tab_index(std::uint64_t id) const;
    void apply_action(const TreeAction& action);
    // Writes connections.toml; the status line follows the result.
    void save_tree();
    // Adds the connections of an OpenSSH client config as a new folder.
    void import_ssh_config(const std::filesystem::path& file, const import::ImportOptions& options);

    std::optional<std::size_t> active_tab;
    Folder tree;
    ConnectionEditor editor;
    std::string search;
    Settings settings;
    std::optional<std::pair<std::string, float>> applied_font;
    VaultState vault;
    std::vector<Tab> tabs;
    std::optional<FolderRename> folder_rename;
    std::string status;
    std::uint64_t next_tab_id = 1;
    Waker gui_context;

    // How sessions are started; tests put a fake here.
    SessionStarter session_starter;
    DataFiles files;
    // Writes settings.toml; tests watch the writes here.
    std::function<Status(const Settings&)> write_settings;
    // The SFTP panel's native dialogs and clipboard; tests put fakes here.
    sftp_ui::PanelServices sftp_services = sftp_ui::native_services();

private:
    void drain_events();
    menus::MenuContext menu_context();
    void apply_menu(const menus::MenuOutcome& menu, std::optional<std::uint64_t>& reconnect);
    void save_settings_now();
    void draw_central(const shell::FrameInput& input, std::optional<std::uint64_t>& reconnect,
                      std::vector<TreeAction>& actions);
    void draw_session_tab(Tab& tab, const shell::FrameInput& input, std::optional<std::uint64_t>& reconnect);
    void draw_sftp_panel(Tab& tab, const shell::FrameInput& input);
    void draw_manager_view(std::vector<TreeAction>& actions);
    void draw_folder_rename();
    void save_editor(bool connect);
    void browse_key_file();
    void send_view_commands(Tab& tab);
    std::optional<SessionEnds> start_for(const Connection& connection, std::uint16_t columns, std::uint16_t rows);
    // Every write of connections.toml goes through here.
    Status write_tree(const Folder& root);
    void end_frame(const std::string& laid_out_status);

    std::unique_ptr<Runtime> runtime_;
    layout::SidePanelWidth tree_width_{layout::kTreeDefaultWidth, layout::kTreeMinWidth};
    layout::SidePanelWidth sftp_width_{sftp_ui::kPanelWidth, sftp_ui::kPanelMinWidth};
    term::TermFonts fonts_;
    ConnectionsFile connections_file_;
    SettingsFile settings_file_;
    // A damaged file was kept aside before a save: said at the end of the frame.
    std::string kept_notice_;
    void note_kept(std::string notice);
    bool data_dir_is_roaming_ = false;
};

// The status line's row: none for an empty text, else the wrapped text at
// `width` with a separator above, at most a third of `available` height.
float status_line_height(const std::string& status, float width, float available);
// Draws the status line: a separator and the text in light red, when set.
void draw_status_line(const std::string& status);

}  // namespace varnolt
