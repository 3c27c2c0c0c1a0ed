/*
 * Draws the menu bar's content with ImGui each frame. The "Вид" menu edits the given Settings in
 * place through view_settings, renderer_menu, font_menu and schemes, while files_menu and
 * security_menu only set flags in the returned MenuOutcome. Every submenu calls note_appearing
 * first, so the outcome tells when any menu opened in this frame. Changes from the view widgets,
 * the renderer and the schemes are merged into settings_changed; the font submenu reports through
 * font_choice or browse_font instead.
 */
#include "app/menus.h"

#include <imgui.h>

#include "base/file.h"
#include "term/fonts.h"
#include "term/scheme.h"
#include "varnolt_version.h"

namespace varnolt::menus {

namespace {

// Called first thing inside every menu.
void note_appearing(MenuOutcome& out) {
    // True only on the frame the menu's window first shows, so the flag is set once per opening.
    if (ImGui::IsWindowAppearing()) out.appearing = true;
}

// Tooltip for the item drawn just before; "%s" keeps a '%' in the text from being read as a
// format.
void hover_text(const char* text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// Every widget reports whether it changed a value in this frame.
bool view_settings(Settings& s) {
    bool changed = false;
    // Combined with |= rather than ||, so every widget is still drawn after one has changed;
    // short-circuiting would skip the rest. AlwaysClamp keeps a typed-in value inside 9 to 28.
    changed |= ImGui::SliderFloat("Размер шрифта", &s.font_size, 9.0f, 28.0f, "%.1f", ImGuiSliderFlags_AlwaysClamp);
    changed |= ImGui::Checkbox("Предупреждать при вставке нескольких строк", &s.paste_confirm);
    changed |= ImGui::Checkbox("Копировать выделенное мышью сразу", &s.auto_copy);
    hover_text("Если выключено, копируйте через Ctrl+Shift+C");
    changed |= ImGui::Checkbox("Спрашивать ключи у агента (OpenSSH, Pageant)", &s.use_agent);
    hover_text("Действует на новые подключения. Выключено: программа не обращается к службам агента");
    changed |= ImGui::Checkbox("Искать ключи в папке .ssh профиля", &s.scan_ssh_dir);
    hover_text("id_ed25519, id_ecdsa, id_rsa, если у подключения не задан файл ключа. Действует на новые подключения");
    changed |= ImGui::SliderFloat("Тонкость текста", &s.text_gamma, 0.5f, 2.5f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
    hover_text("0,5: плотно (как было по умолчанию), 1,0: обычно, больше: тоньше");
    changed |= ImGui::Checkbox("Жирный текст ярким цветом", &s.bold_bright);
    hover_text("Жирный текст в одном из восьми основных цветов рисуется его ярким вариантом");
    return changed;
}

// A click counts as a change even on the entry already checked.
bool renderer_menu(Settings& s, MenuOutcome& out) {
    bool changed = false;
    if (!ImGui::BeginMenu("Отрисовка окна")) return false;
    note_appearing(out);
    // RadioButton returns true on any click, so picking the renderer already set still returns
    // true.
    if (ImGui::RadioButton(kGpuRendererLabel, s.renderer == kRendererGpu)) {
        s.renderer = std::string(kRendererGpu);
        changed = true;
    }
    if (ImGui::RadioButton("OpenGL", s.renderer == kRendererOpenGl)) {
        s.renderer = std::string(kRendererOpenGl);
        changed = true;
    }
    ImGui::TextUnformatted("Применится после перезапуска программы.");
    ImGui::EndMenu();
    return changed;
}

// Selectables close the whole menu when clicked; the outcome saves.
void font_menu(const Settings& s, MenuOutcome& out) {
    if (!ImGui::BeginMenu("Шрифт терминала")) return;
    note_appearing(out);
    // An empty term_font stands for the built-in font; choosing it sets font_choice to an empty
    // string, not to nullopt, so the App still stores and saves it.
    if (ImGui::Selectable("Hack (встроенный)", s.term_font.empty())) out.font_choice = std::string();
    // Looked up again whenever the menu is open: fonts come and go.
    bool listed = false;
    const std::vector<term::FoundFont> fonts = term::find_known_fonts();
    for (const term::FoundFont& f : fonts) {
        const std::string path = display_path(f.path);
        const bool selected = s.term_font == path;
        // Whether term_font is one of the found fonts. If it is not and is not empty, it is the
        // user's own file: "Свой файл..." shows as selected and the path is printed under it.
        listed = listed || selected;
        if (ImGui::Selectable(f.display_name.c_str(), selected)) out.font_choice = path;
    }
    const bool custom = !s.term_font.empty() && !listed;
    if (ImGui::Selectable("Свой файл...", custom)) out.browse_font = true;
    if (custom) ImGui::TextUnformatted(s.term_font.c_str());
    ImGui::TextUnformatted("Только моноширинные шрифты.");
    ImGui::EndMenu();
}

void schemes(Settings& s, bool& changed) {
    ImGui::Separator();
    for (std::size_t i = 0; i < term::kSchemes.size(); ++i) {
        const std::string name(term::kSchemes[i].name);
        // PushID(i) keeps each radio button's ID distinct even if two scheme names were equal.
        ImGui::PushID(static_cast<int>(i));
        // The second test makes a click on the scheme already chosen report no change, unlike the
        // renderer buttons.
        if (ImGui::RadioButton(name.c_str(), s.scheme == i) && s.scheme != i) {
            s.scheme = i;
            changed = true;
        }
        ImGui::PopID();
    }
}

void files_menu(const MenuContext& c, MenuOutcome& out) {
    if (!ImGui::BeginMenu("Файлы")) return;
    note_appearing(out);
    ImGui::TextUnformatted("Папка данных:");
    std::error_code ec;
    // The error_code overload does not throw; on failure the stored path is shown as it is.
    const std::filesystem::path shown = std::filesystem::absolute(c.data_dir, ec);
    const std::string path = display_path(ec ? c.data_dir : shown);
    if (c.mono_font) ImGui::PushFont(c.mono_font);
    ImGui::TextUnformatted(path.c_str());
    if (c.mono_font) ImGui::PopFont();
    if (c.data_dir_is_roaming) ImGui::TextUnformatted("Рядом с exe записать нельзя, используется %APPDATA%.");
    // A Button does not close the menu by itself, so it is closed here; MenuItem and Selectable
    // close it on click.
    if (ImGui::Button("Открыть папку")) {
        out.open_data_folder = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Импорт из ~/.ssh/config...")) out.import_ssh_config = true;
    hover_text("Хосты и цепочки ProxyJump станут подключениями в новой папке; ключи хостов не переносятся");
    if (ImGui::MenuItem("Выбрать файл...")) out.import_pick_file = true;
    ImGui::Separator();
    ImGui::TextDisabled("varnolt, версия %s", kVersion);
    ImGui::EndMenu();
}

void security_menu(const MenuContext& c, MenuOutcome& out) {
    if (!ImGui::BeginMenu("Безопасность")) return;
    note_appearing(out);
    // Only one of the two buttons is drawn, so at most one of the two flags is set per frame.
    if (!c.master_password) {
        if (ImGui::Button("Включить мастер-пароль...")) {
            out.enable_master_password = true;
            ImGui::CloseCurrentPopup();
        }
    } else if (ImGui::Button("Отключить мастер-пароль (вернуться к DPAPI)")) {
        out.disable_master_password = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndMenu();
}

}  // namespace

MenuOutcome draw_menu_bar(Settings& settings, const MenuContext& c) {
    MenuOutcome out;
    if (ImGui::BeginMenu("Вид")) {
        note_appearing(out);
        bool changed = view_settings(settings);
        changed |= renderer_menu(settings, out);
        font_menu(settings, out);
        schemes(settings, changed);
        // Written only while "Вид" is open; otherwise it stays false.
        out.settings_changed = changed;
        ImGui::EndMenu();
    }
    files_menu(c, out);
    security_menu(c, out);
    if (c.sftp_shown) {
        ImGui::Separator();
        // Flipped through the pointer, so the active tab's panel state changes at once; the App
        // sees no flag for it.
        if (ImGui::MenuItem("SFTP", nullptr, *c.sftp_shown)) *c.sftp_shown = !*c.sftp_shown;
        // The button appears only after the session has closed.
        if (c.session_closed && ImGui::Button("Переподключиться (R)")) out.reconnect = true;
    }
    return out;
}

}  // namespace varnolt::menus
