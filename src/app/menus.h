// The menu bar of the unlocked application: "Вид" (the settings), "Файлы"
// (the data folder), "Безопасность" (the master password) and, for the
// active session tab, the "SFTP" toggle and "Переподключиться (R)".
// Like every ImGui widget, the menus edit the settings they are given in
// place; everything else the user asked for comes back as a MenuOutcome,
// which the App applies after the bar.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/settings.h"

struct ImFont;

namespace varnolt::menus {

// What the menus show besides the settings.
struct MenuContext {
    std::filesystem::path data_dir;
    bool data_dir_is_roaming = false;  // the "%APPDATA%" warning
    bool master_password = false;      // vault.toml parameters present
    // The active session tab's SFTP toggle, flipped in place; null while the
    // connection-manager view is shown (then neither "SFTP" nor the
    // reconnect button is drawn).
    bool* sftp_shown = nullptr;
    bool session_closed = false;
    ImFont* mono_font = nullptr;  // for the data folder's path; null = the current font
};

struct MenuOutcome {
    // A "Вид" widget other than the font submenu changed a value: save once.
    bool settings_changed = false;
    // A font entry was chosen (also the one already selected): store it in
    // term_font and save at once.
    std::optional<std::string> font_choice;
    bool browse_font = false;  // "Свой файл...": the open-file dialog
    bool open_data_folder = false;
    bool import_ssh_config = false;  // the user's own ~/.ssh/config
    bool import_pick_file = false;   // another file, from the open-file dialog
    bool enable_master_password = false;
    bool disable_master_password = false;
    bool reconnect = false;  // for the active session tab
    // A menu opened in this frame: it sizes itself over the next frames,
    // which run only on input unless asked for.
    bool appearing = false;
};

inline constexpr const char* kGpuRendererLabel = "DirectX 12 / Vulkan (GPU)";
inline constexpr const char* kFontsFilterName = "Шрифты";
inline constexpr const char* kSaveFailedPrefix = "Не удалось сохранить настройки: ";

// Draws the bar's content; call between BeginMenuBar and EndMenuBar.
MenuOutcome draw_menu_bar(Settings& settings, const MenuContext& context);

}  // namespace varnolt::menus
