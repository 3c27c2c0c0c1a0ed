// Drawing the panel: toolbar rows, the entry list (only its visible rows are
// laid out), the context menu and the dialogs. Everything the user does is
// recorded in the PanelOutcome; the state changes in resolve().
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "platform/dialogs.h"
#include "sftp/names.h"
#include "sftp_ui/panel.h"

namespace varnolt::sftp_ui {
namespace {

// Entry rows: where the columns sit, measured from the row's right edge, for
// text of kColumnsFontSize points (scaled with the font). Rows use the
// interface font at its own size: a scaled-down face loses thin strokes
// such as "-" and "_".
constexpr float kColumnsFontSize = 13.5f;
constexpr float kRowPadding = 6.0f;
constexpr float kNameInset = 4.0f;
constexpr float kNameClip = 184.0f;
constexpr float kSizeEnd = 118.0f;
constexpr float kTimeStart = 108.0f;
constexpr float kRowRounding = 2.0f;
// The transfer area takes at most this share of the panel's height.
constexpr float kTransferShare = 0.4f;

int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

// A single-line input bound to `text`; true when Enter left it.
bool input_text(const char* id, std::string& text, ImGuiInputTextFlags flags = 0) {
    const bool entered = ImGui::InputText(
        id, text.data(), text.capacity() + 1,
        flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue, grow_string, &text);
    text.resize(std::strlen(text.c_str()));
    return entered;
}

void tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// A button that stays on the row while it fits, else starts the next one.
bool flow_button(const char* label, bool& first) {
    if (!first) {
        const float w = ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
        const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + w;
        if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
    }
    first = false;
    return ImGui::Button(label);
}

void toolbar(SftpPanel& panel, PanelOutcome& o) {
    ImGui::BeginDisabled(panel.current_folder == "/");
    if (ImGui::Button("⬆")) o.button = ToolbarButton::Up;
    ImGui::EndDisabled();
    tooltip("На уровень выше");
    ImGui::SameLine();
    if (ImGui::Button("⟳")) o.button = ToolbarButton::Refresh;
    tooltip("Обновить");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-FLT_MIN);
    if (input_text("##path", panel.path_text)) o.path_entered = panel.path_text;

    const bool any = !panel.selection.empty();
    bool first = true;
    if (flow_button("Загрузить файлы", first)) o.button = ToolbarButton::UploadFiles;
    if (flow_button("Загрузить папку", first)) o.button = ToolbarButton::UploadFolder;
    ImGui::BeginDisabled(!any);
    if (flow_button("Скачать", first)) o.button = ToolbarButton::Download;
    ImGui::EndDisabled();
    const std::string where = "В " + sftp::local_name_text(panel.download_folder);
    tooltip(where.c_str());
    if (flow_button("Новая папка", first)) o.button = ToolbarButton::NewFolder;
    ImGui::BeginDisabled(!any);
    if (flow_button("Удалить", first)) o.button = ToolbarButton::Delete;
    ImGui::EndDisabled();
}

// The folder and file marks are drawn, not taken from a font: no font in
// the atlas is sure to have them.
void folder_icon(ImDrawList* dl, ImVec2 at, float size, ImU32 color) {
    const float w = size * 0.9f, h = size * 0.68f;
    const float x = at.x + (size - w) * 0.5f, y = at.y + (size - h) * 0.5f + size * 0.04f;
    const float rounding = size * 0.08f;
    dl->AddRectFilled(ImVec2(x, y - size * 0.1f), ImVec2(x + w * 0.42f, y + size * 0.1f), color, rounding);
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), color, rounding);
}

void file_icon(ImDrawList* dl, ImVec2 at, float size, ImU32 color) {
    const float w = size * 0.62f, h = size * 0.8f, fold = size * 0.22f;
    const float x = at.x + (size - w) * 0.5f, y = at.y + (size - h) * 0.5f;
    const float thick = std::max(1.0f, size * 0.08f);
    const ImVec2 outline[] = {ImVec2(x, y), ImVec2(x + w - fold, y), ImVec2(x + w, y + fold), ImVec2(x + w, y + h),
                              ImVec2(x, y + h)};
    dl->AddPolyline(outline, 5, color, ImDrawFlags_Closed, thick);
    dl->AddLine(ImVec2(x + w - fold, y), ImVec2(x + w - fold, y + fold), color, thick);
    dl->AddLine(ImVec2(x + w - fold, y + fold), ImVec2(x + w, y + fold), color, thick);
}

// An entry's mark and name, clipped before the columns.
void row_name(ImDrawList* dl, ImVec2 pos, float height, bool folder, const std::string& text, ImU32 color,
              float clip_right) {
    const float size = ImGui::GetFontSize();
    const ImVec2 icon(pos.x + kNameInset, pos.y + (height - size) * 0.5f);
    const ImU32 icon_color = folder ? ImGui::GetColorU32(ImGuiCol_PlotHistogram) : color;
    if (folder)
        folder_icon(dl, icon, size, icon_color);
    else
        file_icon(dl, icon, size, icon_color);
    const ImVec4 clip(pos.x, pos.y, clip_right, pos.y + height);
    dl->AddText(ImGui::GetFont(), size, ImVec2(icon.x + size + size * 0.3f, icon.y), color, text.data(),
                text.data() + text.size(), 0.0f, &clip);
}

void entry_list(const SftpPanel& panel, PanelOutcome& o, float height) {
    ImGui::BeginChild("##entries", ImVec2(0, height), false);
    const bool parent_row = !panel.current_folder.empty() && panel.current_folder != "/";
    const int rows = static_cast<int>(panel.entries.size()) + (parent_row ? 1 : 0);
    const float row_h = ImGui::GetTextLineHeight() + kRowPadding;
    const ImGuiIO& io = ImGui::GetIO();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 dim_color = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const float font_size = ImGui::GetFontSize();
    const float scale = font_size / kColumnsFontSize;
    const float name_clip = kNameClip * scale, size_end = kSizeEnd * scale, time_start = kTimeStart * scale;
    bool open_menu = false;

    // Rows touch each other: no spacing between them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGuiListClipper clipper;
    clipper.Begin(rows, row_h);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const bool is_parent = parent_row && r == 0;
            const std::size_t index = static_cast<std::size_t>(r - (parent_row ? 1 : 0));
            ImGui::PushID(r);
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
            ImGui::InvisibleButton("##row", ImVec2(width, row_h),
                                   ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
            const bool hovered = ImGui::IsItemHovered();
            std::optional<std::size_t> row;
            if (!is_parent) row = index;
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
                const auto kind = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ? RowClick::Kind::Double
                                                                                     : RowClick::Kind::Primary;
                o.clicks.push_back({row, kind, io.KeyCtrl, io.KeyShift});
            }
            if (!is_parent && ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
                o.clicks.push_back({row, RowClick::Kind::Secondary, io.KeyCtrl, io.KeyShift});
                open_menu = true;
            }
            const ImVec2 end(pos.x + width, pos.y + row_h);
            if (is_parent) {
                if (hovered) dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_HeaderHovered), kRowRounding);
                row_name(dl, pos, row_h, true, "..", text_color, end.x - name_clip);
            } else {
                const RemoteEntry& e = panel.entries[index];
                if (panel.selection.count(e.name))
                    dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_Header), kRowRounding);
                else if (hovered)
                    dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_HeaderHovered), kRowRounding);
                row_name(dl, pos, row_h, e.is_dir, e.is_link ? e.name + " ↪" : e.name, text_color, end.x - name_clip);
                ImFont* font = ImGui::GetFont();
                const float ty = pos.y + (row_h - font_size) * 0.5f;
                const ImVec4 clip(pos.x, pos.y, end.x, end.y);
                if (!e.is_dir) {
                    const std::string size = size_text(e.size);
                    const float w = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, size.c_str()).x;
                    dl->AddText(font, font_size, ImVec2(end.x - size_end - w, ty), dim_color, size.c_str(), nullptr,
                                0.0f, &clip);
                }
                if (e.mtime) {
                    const std::string when = time_text(*e.mtime);
                    dl->AddText(font, font_size, ImVec2(end.x - time_start, ty), dim_color, when.c_str(), nullptr, 0.0f,
                                &clip);
                }
                if (hovered && e.permissions) {
                    const std::string tip = permissions_text(*e.permissions, e.is_dir);
                    ImGui::SetTooltip("%s", tip.c_str());
                }
            }
            ImGui::PopID();
        }
    }
    ImGui::PopStyleVar();

    if (open_menu) ImGui::OpenPopup("##entry_menu");
    if (ImGui::BeginPopup("##entry_menu")) {
        if (ImGui::MenuItem("Скачать")) o.menu = MenuChoice::Download;
        if (ImGui::MenuItem("Скачать в...")) o.menu = MenuChoice::DownloadTo;
        if (ImGui::MenuItem("Переименовать")) o.menu = MenuChoice::Rename;
        if (ImGui::MenuItem("Копировать путь")) o.menu = MenuChoice::CopyPath;
        if (ImGui::MenuItem("Удалить")) o.menu = MenuChoice::Delete;
        ImGui::EndPopup();
    }
    ImGui::EndChild();
}

bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

void begin_dialog(const char* title_and_id) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.4f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::Begin(title_and_id, nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
}

// A window with one text field and two buttons; Enter acts like the first,
// Escape like "Отмена".
DialogResult name_dialog(const char* title_and_id, std::string& text, bool& focus, const char* accept) {
    DialogResult result = DialogResult::Open;
    begin_dialog(title_and_id);
    if (focus) {
        ImGui::SetKeyboardFocusHere();
        focus = false;
    }
    ImGui::SetNextItemWidth(320.0f);
    if (input_text("##name", text)) result = DialogResult::Accept;
    if (ImGui::Button(accept)) result = DialogResult::Accept;
    ImGui::SameLine();
    if (ImGui::Button("Отмена")) result = DialogResult::Cancel;
    if (result == DialogResult::Open && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        key_pressed(ImGuiKey_Escape))
        result = DialogResult::Cancel;
    ImGui::End();
    return result;
}

void dialogs(SftpPanel& panel, PanelOutcome& o) {
    if (panel.confirmation) {
        const bool del = std::holds_alternative<DeleteConfirmation>(*panel.confirmation);
        std::string message;
        if (del) {
            const auto& d = std::get<DeleteConfirmation>(*panel.confirmation);
            message = "Удалить на сервере объектов: " + std::to_string(d.items.size()) +
                      "? Каталоги удаляются вместе с содержимым.";
        } else {
            const auto& w = std::get<OverwriteConfirmation>(*panel.confirmation);
            std::string names;
            for (const std::string& n : w.names) names += (names.empty() ? "" : ", ") + n;
            message = "На сервере уже есть: " + names + ". Перезаписать?";
        }
        begin_dialog(del ? "Удаление###sftp_confirm" : "Перезапись###sftp_confirm");
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(message.c_str());
        ImGui::PopTextWrapPos();
        if (ImGui::Button(del ? "Удалить" : "Перезаписать")) o.confirmation = DialogResult::Accept;
        ImGui::SameLine();
        if (ImGui::Button("Отмена")) o.confirmation = DialogResult::Cancel;
        ImGui::End();
    }
    if (panel.rename)
        o.rename = name_dialog("Переименовать###sftp_rename", panel.rename->text, panel.rename->focus, "OK");
    if (panel.new_folder)
        o.new_folder =
            name_dialog("Новая папка###sftp_mkdir", panel.new_folder->text, panel.new_folder->focus, "Создать");
}

}  // namespace

PanelOutcome draw_panel(SftpPanel& panel, const std::vector<std::string>& dropped_files) {
    PanelOutcome o;
    for (const std::string& f : dropped_files) o.dropped.push_back(sftp::local_path(f));
    ImGui::PushID("sftp");
    toolbar(panel, o);

    const bool transfer_area = !panel.transfers.empty() || !panel.status.empty();
    float avail = ImGui::GetContentRegionAvail().y;
    if (panel.loading) {
        ImGui::TextUnformatted("Загрузка...");
        avail = ImGui::GetContentRegionAvail().y;
    }
    float transfers_h = 0.0f;
    if (transfer_area) {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetFrameHeightWithSpacing();
        const float wanted = style.WindowPadding.y * 2 + line * static_cast<float>(1 + (panel.status.empty() ? 0 : 1)) +
                             line * 2.0f * static_cast<float>(panel.transfers.size());
        transfers_h = std::min(wanted, std::max(line * 2.0f, avail * kTransferShare));
    }
    const float list_h = std::max(1.0f, avail - transfers_h - (transfer_area ? ImGui::GetStyle().ItemSpacing.y : 0.0f));
    entry_list(panel, o, list_h);
    if (transfer_area) draw_transfers(panel, o, transfers_h);
    ImGui::PopID();
    dialogs(panel, o);
    return o;
}

PanelServices native_services() {
    PanelServices s;
    s.pick_files = [] { return platform::open_files_dialog({"Загрузить файлы", std::nullopt, {}}); };
    s.pick_folder = [](const std::string& title, const std::optional<std::filesystem::path>& start) {
        return platform::pick_folder_dialog({title, start, {}});
    };
    s.set_clipboard = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
    return s;
}

}  // namespace varnolt::sftp_ui
