/*
 * Draws the editor form with Dear ImGui: a two-column table of labels and widgets bound directly
 * to the editor's working copy. Edits therefore change that copy every frame and reach the tree
 * only when the caller acts on the returned save flag. The password field writes into the editor's
 * Secret, not into the record. The jump-host combo lists names from jump_choices. The forwards
 * section re-parses each stored row every frame with forward_row to show its note, and writes the
 * row back with forward_row_text when a widget changes.
 */
#include "connections/editor_view.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/literal_text.h"
#include "connections/widgets.h"

namespace varnolt {

namespace {

constexpr float kFieldWidth = 360.0f;

// Starts a table row and puts the label in column 0, aligned with framed widgets. Column 1 is left
// current, so the caller's next widget lands beside the label.
void label_cell(const char* text) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::TableSetColumnIndex(1);
}

void jump_combo(Connection& c, const Folder& tree) {
    ImGui::SetNextItemWidth(kFieldWidth);
    // The preview and the entries draw the names themselves, so a name
    // holding "##" shows whole.
    const bool open = ImGui::BeginCombo("##jump", nullptr, ImGuiComboFlags_CustomPreview);
    // The tooltip appears only while the list is closed, so it never covers the entries.
    if (!open && ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Сначала подключиться к этому сохранённому подключению (jump-хост), а оттуда к серверу. Нужна пересылка "
            "TCP на узле.");
    if (open) {
        // This entry is highlighted when no jump is set; choosing it clears `jump`, which means a
        // direct connection.
        if (ImGui::Selectable("напрямую", c.jump.empty())) c.jump.clear();
        // Computed only while the list is open: it walks the whole tree.
        const std::vector<std::string> names = jump_choices(tree, c.name);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Ids come from the list index, not the name, because jump_choices keeps equal names
            // and they must stay separate widgets.
            ImGui::PushID(static_cast<int>(i));
            if (literal_selectable("##name", names[i], names[i] == c.jump)) c.jump = names[i];
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    // With CustomPreview the combo draws no preview text of its own; this fills it with the
    // current jump or "напрямую".
    if (ImGui::BeginComboPreview()) {
        ImGui::TextUnformatted(c.jump.empty() ? "напрямую" : c.jump.c_str());
        ImGui::EndComboPreview();
    }
}

constexpr const char* kForwardKinds[] = {"L локальная", "R удалённая", "D SOCKS"};
constexpr char kForwardLetters[] = {'L', 'R', 'D'};

// One row per forward: its kind, the rest of the row, a remove button, and
// the row's error or warning beside it, checked as it is typed.
void forwards_section(Connection& c) {
    ImGui::TextUnformatted("Пересылка портов");
    ImGui::Separator();
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < c.forwards.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ForwardRow row = forward_row(c.forwards[i]);
        // Maps the kind letter to the combo index ('L' 0, 'R' 1, 'D' 2). This order must match
        // kForwardKinds and kForwardLetters.
        int kind = row.kind == 'R' ? 1 : row.kind == 'D' ? 2 : 0;
        bool changed = false;
        ImGui::SetNextItemWidth(130.0f);
        changed |= ImGui::Combo("##kind", &kind, kForwardKinds, 3);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(280.0f);
        changed |= widgets::input_text("##rest", kind == 2 ? "[адрес:]порт" : "[адрес:]порт:хост:порт", row.rest);
        // The stored text is rebuilt only after a change, from the chosen letter and the edited
        // rest; for example, index 2 with "1080" stores "D 1080".
        if (changed) c.forwards[i] = forward_row_text(kForwardLetters[kind], row.rest);
        ImGui::SameLine();
        // The removal is only recorded here and carried out after the loop, so the vector is not
        // shortened while it is being indexed.
        if (ImGui::Button("Удалить")) remove = i;
        if (!row.error.empty() || !row.warning.empty()) {
            ImGui::SameLine();
            // Amber marks a warning and red an error. When a row has both, the error is the one
            // shown.
            const ImVec4 colour = row.error.empty() ? ImVec4(0.95f, 0.75f, 0.2f, 1.0f) : ImVec4(0.95f, 0.35f, 0.3f, 1.0f);
            ImGui::PushStyleColor(ImGuiCol_Text, colour);
            const std::string& note = row.error.empty() ? row.warning : row.error;
            ImGui::TextUnformatted(note.data(), note.data() + note.size());
            ImGui::PopStyleColor();
        }
        ImGui::PopID();
    }
    if (remove) c.forwards.erase(c.forwards.begin() + static_cast<std::ptrdiff_t>(*remove));
    // A new row starts as "L " so it appears at once. If it is still blank at save time,
    // apply_editor_save drops it.
    if (ImGui::Button("Добавить пересылку")) c.forwards.push_back("L ");
    ImGui::TextDisabled("L: порт здесь ведёт к хосту, как его видит сервер; R: порт на сервере ведёт сюда; D: SOCKS5/4a.");
    ImGui::TextDisabled("Без адреса порт слушается только на 127.0.0.1.");
}

}  // namespace

// With no working copy open, returns an all-false outcome after drawing the placeholder text.
EditorOutcome draw_editor(ConnectionEditor& editor, const Folder& tree) {
    EditorOutcome out;
    if (!editor.working) {
        ImGui::TextUnformatted(kEditorPlaceholder);
        return out;
    }
    Connection& c = *editor.working;
    ImGui::PushID("editor");
    // Cell padding is half the spacing: 8 points between columns, 6 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4.0f, 3.0f));
    if (ImGui::BeginTable("form", 2, ImGuiTableFlags_SizingFixedFit)) {
        label_cell("Название");
        ImGui::SetNextItemWidth(kFieldWidth);
        widgets::input_text("##name", nullptr, c.name);

        label_cell("Хост");
        ImGui::SetNextItemWidth(kFieldWidth);
        widgets::input_text("##host", nullptr, c.host);

        label_cell("Порт");
        ImGui::SetNextItemWidth(120.0f);
        // Clamping to 1..65535 keeps 0 out of the field. A drag speed of 0.25 means four pixels of
        // mouse motion per port step.
        const std::uint16_t min_port = 1, max_port = 65535;
        ImGui::DragScalar("##port", ImGuiDataType_U16, &c.port, 0.25f, &min_port, &max_port, "%u",
                          ImGuiSliderFlags_AlwaysClamp);

        label_cell("Пользователь");
        ImGui::SetNextItemWidth(kFieldWidth);
        widgets::input_text("##user", nullptr, c.user);

        label_cell("Пароль");
        // The forget checkbox is offered only when a password is already stored, and the hint says
        // whether typing would replace it.
        const bool stored = !c.password_enc.empty();
        ImGui::SetNextItemWidth(kFieldWidth);
        widgets::input_password("##password", stored ? "сохранён; введи новый, чтобы заменить" : "не сохранён",
                                editor.password);
        if (stored) {
            ImGui::SameLine();
            ImGui::Checkbox("Удалить сохранённый пароль", &editor.forget_password);
        }

        label_cell("Через узел");
        jump_combo(c, tree);

        label_cell("Файл ключа");
        ImGui::SetNextItemWidth(kFieldWidth);
        widgets::input_text("##key_path", "пусто: вход по паролю (ключи из ~/.ssh и агент включаются в меню «Вид»)",
                            c.key_path);
        ImGui::SameLine();
        // Only the outcome flag is set here; the file dialog is not opened from this function.
        if (ImGui::Button("Обзор...")) out.browse_key = true;

        label_cell("Агент");
        ImGui::Checkbox("Пересылать агент", &c.forward_agent);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Сервер сможет подписывать ключами вашего агента, пока открыта сессия: его администраторы тоже.");
        // EndTable sits inside the branch because it is valid only when BeginTable returned true.
        // The style var pushed before the table is popped below in either case.
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    forwards_section(c);
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    if (ImGui::Button("Сохранить")) out.save = true;
    ImGui::SameLine();
    if (ImGui::Button("Подключиться")) out.connect = true;
    ImGui::PopID();
    return out;
}

}  // namespace varnolt
