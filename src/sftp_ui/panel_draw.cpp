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
// Height added to each row over the text line height; unlike the column offsets it is not scaled
// with the font.
constexpr float kRowPadding = 6.0f;
constexpr float kNameInset = 4.0f;
// Names stop this far left of the row's right edge, leaving room for the size and time columns; at
// a 27-point font the scale is 2, so names end 368 px from the edge.
constexpr float kNameClip = 184.0f;
// The size column is right-aligned to end here. The time column below starts 10 units further
// right than this, so the two columns never touch.
constexpr float kSizeEnd = 118.0f;
constexpr float kTimeStart = 108.0f;
// Corner radius of the selection and hover backgrounds.
constexpr float kRowRounding = 2.0f;
// The transfer area takes at most this share of the panel's height.
constexpr float kTransferShare = 0.4f;

// ImGui asks for room through this callback when the text grows past the buffer. Resizing the
// std::string and pointing Buf at its new storage lets the field grow without a fixed limit. Other
// events are ignored.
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
    // The buffer is the string's own storage; capacity() + 1 counts the terminator slot
    // std::string keeps past its capacity. With EnterReturnsTrue the result means Enter, not any
    // edit.
    const bool entered = ImGui::InputText(
        id, text.data(), text.capacity() + 1,
        flags | ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_EnterReturnsTrue, grow_string, &text);
    // The resize callback only runs when the text needs more room, so after the text gets shorter
    // the string's size still covers the old length. Cutting at the first NUL brings it back to
    // the edited text.
    text.resize(std::strlen(text.c_str()));
    return entered;
}

void tooltip(const char* text) {
    // AllowWhenDisabled keeps tooltips on greyed-out buttons, such as Download with nothing
    // selected.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Toolbar icons, drawn (like the folder and file marks below) rather than
// taken from a font that may lack them; each button has its name as a
// tooltip. Row two then fits the panel's least width.
enum class Icon { UploadFiles, UploadFolder, Download, NewFolder, Delete, TerminalFolder };

void draw_icon(ImDrawList* dl, Icon icon, ImVec2 min, float size, ImU32 color) {
    // Every shape below is given in grid units times u: at size 24, u is 1.5 and the point (8, 3)
    // lands at min + (12, 4.5).
    const float u = size / 16.0f;  // drawn on a 16 x 16 grid
    auto p = [&](float x, float y) { return ImVec2(min.x + x * u, min.y + y * u); };
    // Lines are 1.5 grid units thick but never thinner than one pixel.
    const float thick = std::max(1.0f, 1.5f * u);
    // The shaft runs from top to bottom at x. The head is a triangle 3.5 units deep and 7 wide at
    // the tip end. The tip is pushed one unit past the shaft's end so the line's end stays hidden
    // under the head.
    auto arrow = [&](float x, float top, float bottom, bool up) {
        dl->AddLine(p(x, top), p(x, bottom), color, thick);
        const float tip = up ? top : bottom, back = up ? tip + 3.5f : tip - 3.5f;
        dl->AddTriangleFilled(p(x, tip - (up ? 1 : -1)), p(x - 3.5f, back), p(x + 3.5f, back), color);
    };
    // A tab spanning 45% of the width rises 1.5 units above the body's top edge, then the body
    // rectangle is drawn over it.
    auto folder = [&](float x0, float y0, float x1, float y1) {
        dl->AddRectFilled(p(x0, y0 - 1.5f), p(x0 + (x1 - x0) * 0.45f, y0 + 1), color, u);
        dl->AddRectFilled(p(x0, y0), p(x1, y1), color, u);
    };
    // Marks drawn in the button's background colour look punched out of the filled folder shape.
    const ImU32 cut = ImGui::GetColorU32(ImGuiCol_Button);
    switch (icon) {
        case Icon::UploadFiles:
            arrow(8, 3, 11, true);
            dl->AddLine(p(3, 13.5f), p(13, 13.5f), color, thick);
            break;
        case Icon::Download:
            arrow(8, 2.5f, 10.5f, false);
            dl->AddLine(p(3, 13.5f), p(13, 13.5f), color, thick);
            break;
        case Icon::UploadFolder:
            folder(2, 5, 14, 13.5f);
            // An upward arrow, made of a triangle and a stem, is cut into the folder body.
            dl->AddTriangleFilled(p(8, 6.5f), p(5, 10), p(11, 10), cut);
            dl->AddRectFilled(p(7, 9.5f), p(9, 12.5f), cut);
            break;
        case Icon::NewFolder:
            folder(2, 5, 14, 13.5f);
            // A plus sign, a vertical bar and a horizontal bar, is cut into the folder body.
            dl->AddRectFilled(p(7.2f, 6.5f), p(8.8f, 12.5f), cut);
            dl->AddRectFilled(p(5, 8.7f), p(11, 10.3f), cut);
            break;
        case Icon::Delete:
            dl->AddLine(p(4, 4), p(12, 12), color, thick * 1.2f);
            dl->AddLine(p(12, 4), p(4, 12), color, thick * 1.2f);
            break;
        case Icon::TerminalFolder:
            // A framed box with a ">" prompt and an underscore line.
            dl->AddRect(p(1.5f, 2.5f), p(14.5f, 13.5f), color, u, 0, thick * 0.8f);
            dl->AddLine(p(4, 6), p(7, 8), color, thick);
            dl->AddLine(p(7, 8), p(4, 10), color, thick);
            dl->AddLine(p(8, 11), p(12, 11), color, thick);
            break;
    }
}

bool icon_button(const char* id, Icon icon, const char* tip) {
    // The button is square and one frame high, so it lines up with the text buttons and the path
    // field.
    const float size = ImGui::GetFrameHeight();
    const bool pressed = ImGui::Button(id, ImVec2(size, size));
    // Inside BeginDisabled the style's alpha dims it like the other buttons.
    const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
    // A 12% inset on each side: at a frame height of 25 the icon fills a 19 px square starting 3
    // px in.
    const float pad = size * 0.12f;
    const ImVec2 min = ImGui::GetItemRectMin();
    // The icon is drawn after the button is submitted, so it lands on top of the button's
    // background.
    draw_icon(ImGui::GetWindowDrawList(), icon, ImVec2(min.x + pad, min.y + pad), size - 2 * pad, color);
    tooltip(tip);
    return pressed;
}

// Starts the next item on this row while it fits, else on the next row.
void flow(float width) {
    // The right edge the next item would reach is the last item's right edge, plus spacing, plus
    // its width. It is compared in screen coordinates with the content region's right edge. When
    // it does not fit, SameLine is skipped and ImGui starts a new row.
    const float right = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + width;
    if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

void toolbar(SftpPanel& panel, PanelOutcome& o) {
    // At the root there is no level above, so Up is disabled; a disabled button never reports a
    // press.
    ImGui::BeginDisabled(panel.current_folder == "/");
    // Each button only sets o.button; if two were pressed in one frame, the later one in this
    // function would be kept.
    if (ImGui::Button("⬆")) o.button = ToolbarButton::Up;
    ImGui::EndDisabled();
    tooltip("На уровень выше");
    ImGui::SameLine();
    if (ImGui::Button("⟳")) o.button = ToolbarButton::Refresh;
    tooltip("Обновить");
    ImGui::SameLine();
    // -FLT_MIN makes the path field fill the rest of the row.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // path_text is edited in place every frame. Only Enter copies it into the outcome, and the
    // listing request is made in resolve.
    if (input_text("##path", panel.path_text)) o.path_entered = panel.path_text;

    // Download and Delete act on the selection, so both are disabled while it is empty.
    const bool any = !panel.selection.empty();
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    if (icon_button("##upload_files", Icon::UploadFiles, "Загрузить файлы")) o.button = ToolbarButton::UploadFiles;
    ImGui::SameLine();
    if (icon_button("##upload_folder", Icon::UploadFolder, "Загрузить папку")) o.button = ToolbarButton::UploadFolder;
    ImGui::SameLine();
    ImGui::BeginDisabled(!any);
    // The download tooltip also names the target folder.
    const std::string where = "Скачать\nВ " + display_text(sftp::local_name_text(panel.download_folder));
    if (icon_button("##download", Icon::Download, where.c_str())) o.button = ToolbarButton::Download;
    ImGui::EndDisabled();
    // A double gap splits the buttons into groups: transfers, then create and delete, then the
    // terminal folder.
    ImGui::SameLine(0, gap * 2);
    if (icon_button("##new_folder", Icon::NewFolder, "Новая папка")) o.button = ToolbarButton::NewFolder;
    ImGui::SameLine();
    ImGui::BeginDisabled(!any);
    if (icon_button("##delete", Icon::Delete, "Удалить")) o.button = ToolbarButton::Delete;
    ImGui::EndDisabled();
    ImGui::SameLine(0, gap * 2);
    if (icon_button("##terminal_folder", Icon::TerminalFolder, "Папка терминала"))
        o.button = ToolbarButton::TerminalFolder;
    const char* follow_label = "Следовать за терминалом";
    // The checkbox's width is the box (one frame high) plus inner spacing plus the label. flow
    // moves it to a row of its own when it does not fit.
    flow(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(follow_label).x);
    // The checkbox works on a copy, so the panel's flag changes only in resolve, through
    // o.follow_terminal.
    bool following = panel.follow_terminal;
    if (ImGui::Checkbox(follow_label, &following)) o.follow_terminal = following;
}

// The folder and file marks are drawn, not taken from a font: no font in
// the atlas is sure to have them.
void folder_icon(ImDrawList* dl, ImVec2 at, float size, ImU32 color) {
    // The body is 90% by 68% of the size, centred and shifted down 4% to leave room for the tab.
    // The tab rises 10% above the body's top edge.
    const float w = size * 0.9f, h = size * 0.68f;
    const float x = at.x + (size - w) * 0.5f, y = at.y + (size - h) * 0.5f + size * 0.04f;
    const float rounding = size * 0.08f;
    dl->AddRectFilled(ImVec2(x, y - size * 0.1f), ImVec2(x + w * 0.42f, y + size * 0.1f), color, rounding);
    dl->AddRectFilled(ImVec2(x, y), ImVec2(x + w, y + h), color, rounding);
}

void file_icon(ImDrawList* dl, ImVec2 at, float size, ImU32 color) {
    // The page is 62% by 80% of the size. Its top-right corner is cut off by a fold of 22%.
    const float w = size * 0.62f, h = size * 0.8f, fold = size * 0.22f;
    const float x = at.x + (size - w) * 0.5f, y = at.y + (size - h) * 0.5f;
    const float thick = std::max(1.0f, size * 0.08f);
    // The five-point outline has a diagonal edge at the fold; the two lines after it draw the
    // fold's inner edges.
    const ImVec2 outline[] = {ImVec2(x, y), ImVec2(x + w - fold, y), ImVec2(x + w, y + fold), ImVec2(x + w, y + h),
                              ImVec2(x, y + h)};
    dl->AddPolyline(outline, 5, color, ImDrawFlags_Closed, thick);
    dl->AddLine(ImVec2(x + w - fold, y), ImVec2(x + w - fold, y + fold), color, thick);
    dl->AddLine(ImVec2(x + w - fold, y + fold), ImVec2(x + w, y + fold), color, thick);
}

// An entry's mark and name, cut with "…" before the columns.
void row_name(ImDrawList* dl, ImVec2 pos, float height, bool folder, const std::string& text, ImU32 color,
              float clip_right) {
    const float size = ImGui::GetFontSize();
    // The mark is vertically centred in the row and inset by kNameInset, which is not scaled with
    // the font.
    const ImVec2 icon(pos.x + kNameInset, pos.y + (height - size) * 0.5f);
    // Folders use the histogram colour so they stand out; files use the text colour.
    const ImU32 icon_color = folder ? ImGui::GetColorU32(ImGuiCol_PlotHistogram) : color;
    if (folder)
        folder_icon(dl, icon, size, icon_color);
    else
        file_icon(dl, icon, size, icon_color);
    // The text starts after the mark, with a gap of 0.3 of the font size.
    const float x = icon.x + size + size * 0.3f;
    ImFont* font = ImGui::GetFont();
    // fit_text gets the room left between the text's start and clip_right, never below zero. It
    // measures with the current font at the row's size.
    const std::string shown = fit_text(text, std::max(0.0f, clip_right - x), [&](std::string_view t) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, t.data(), t.data() + t.size()).x;
    });
    // The clip rectangle also stops drawn text from passing clip_right.
    const ImVec4 clip(pos.x, pos.y, clip_right, pos.y + height);
    dl->AddText(font, size, ImVec2(x, icon.y), color, shown.data(), shown.data() + shown.size(), 0.0f, &clip);
}

// The whole name of a row and its permissions.
void row_tooltip(const RemoteEntry& e) {
    ImGui::BeginTooltip();
    // Wrapping at 35 font sizes breaks a long name over several lines instead of making a very
    // wide tooltip.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    const std::string name = display_text(e.name);
    ImGui::TextUnformatted(name.data(), name.data() + name.size());
    ImGui::PopTextWrapPos();
    // Permissions are optional; the line is left out when the listing did not give them.
    if (e.permissions) {
        const std::string mode = permissions_text(*e.permissions, e.is_dir);
        ImGui::TextUnformatted(mode.c_str());
    }
    ImGui::EndTooltip();
}

void entry_list(const SftpPanel& panel, PanelOutcome& o, float height) {
    // The list is a child window of the given height, so it scrolls on its own below the toolbar.
    ImGui::BeginChild("##entries", ImVec2(0, height), false);
    // A ".." row is shown except at the root and before the first listing, when the folder is
    // empty. It takes row 0, so entry i is drawn as row i + 1.
    const bool parent_row = !panel.current_folder.empty() && panel.current_folder != "/";
    const int rows = static_cast<int>(panel.entries.size()) + (parent_row ? 1 : 0);
    const float row_h = ImGui::GetTextLineHeight() + kRowPadding;
    const ImGuiIO& io = ImGui::GetIO();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 text_color = ImGui::GetColorU32(ImGuiCol_Text);
    const ImU32 dim_color = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const float font_size = ImGui::GetFontSize();
    // The scale fits the column offsets to the font: at 13.5 points it is 1, at 18 points it is
    // 1.33.
    const float scale = font_size / kColumnsFontSize;
    const float name_clip = kNameClip * scale, size_end = kSizeEnd * scale, time_start = kTimeStart * scale;
    bool open_menu = false;

    // Rows touch each other: no spacing between them.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    // The clipper lays out only the rows in view. That needs every row to be exactly row_h high,
    // which is why item spacing is set to zero above.
    ImGuiListClipper clipper;
    clipper.Begin(rows, row_h);
    while (clipper.Step()) {
        for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
            const bool is_parent = parent_row && r == 0;
            // For the parent row this index is meaningless, and it is never used there.
            const std::size_t index = static_cast<std::size_t>(r - (parent_row ? 1 : 0));
            ImGui::PushID(r);
            const ImVec2 pos = ImGui::GetCursorScreenPos();
            // Kept at 1 or more, because a zero-width invisible button is not a valid item.
            const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
            // One invisible button per row takes both left and right clicks. Everything visible is
            // drawn straight into the draw list.
            ImGui::InvisibleButton("##row", ImVec2(width, row_h),
                                   ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
            const bool hovered = ImGui::IsItemHovered();
            // An empty row index marks the parent row in RowClick.
            std::optional<std::size_t> row;
            if (!is_parent) row = index;
            // A double click also registers as a click on its second press. So it arrives as a
            // Primary click in one frame, then a Double in a later one.
            if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
                const auto kind = ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) ? RowClick::Kind::Double
                                                                                     : RowClick::Kind::Primary;
                // Ctrl and Shift are captured at click time for the toggle and range rules applied
                // in resolve.
                o.clicks.push_back({row, kind, io.KeyCtrl, io.KeyShift});
            }
            // A right click on the parent row records nothing and opens no menu.
            if (!is_parent && ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
                o.clicks.push_back({row, RowClick::Kind::Secondary, io.KeyCtrl, io.KeyShift});
                // The popup is opened after the loop, once the row's pushed ID is popped. That way
                // OpenPopup and BeginPopup below resolve the same ID.
                open_menu = true;
            }
            const ImVec2 end(pos.x + width, pos.y + row_h);
            if (is_parent) {
                // The parent row only shows hover; it can never be selected.
                if (hovered) dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_HeaderHovered), kRowRounding);
                row_name(dl, pos, row_h, true, "..", text_color, end.x - name_clip);
            } else {
                const RemoteEntry& e = panel.entries[index];
                // Selection is kept by name. A selected row keeps its selected colour even while
                // hovered.
                if (panel.selection.count(e.name))
                    dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_Header), kRowRounding);
                else if (hovered)
                    dl->AddRectFilled(pos, end, ImGui::GetColorU32(ImGuiCol_HeaderHovered), kRowRounding);
                const std::string name = display_text(e.name);
                // Links get a trailing arrow mark; all names are clipped at name_clip from the
                // right edge.
                row_name(dl, pos, row_h, e.is_dir, e.is_link ? name + " ↪" : name, text_color, end.x - name_clip);
                ImFont* font = ImGui::GetFont();
                // The column text is vertically centred in the row.
                const float ty = pos.y + (row_h - font_size) * 0.5f;
                const ImVec4 clip(pos.x, pos.y, end.x, end.y);
                // Folders have no size column.
                if (!e.is_dir) {
                    const std::string size = size_text(e.size);
                    const float w = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, size.c_str()).x;
                    // The size is right-aligned at end.x - size_end. With the row's right edge at
                    // 400, scale 1 and text 40 wide, it is drawn from 242 to 282.
                    dl->AddText(font, font_size, ImVec2(end.x - size_end - w, ty), dim_color, size.c_str(), nullptr,
                                0.0f, &clip);
                }
                // The modification time is optional; without it the column stays empty.
                if (e.mtime) {
                    const std::string when = time_text(*e.mtime);
                    dl->AddText(font, font_size, ImVec2(end.x - time_start, ty), dim_color, when.c_str(), nullptr, 0.0f,
                                &clip);
                }
                if (hovered) row_tooltip(e);
            }
            ImGui::PopID();
        }
    }
    // Popped before the menu, so the menu items get normal spacing.
    ImGui::PopStyleVar();

    if (open_menu) ImGui::OpenPopup("##entry_menu");
    if (ImGui::BeginPopup("##entry_menu")) {
        // Menu items only record the choice. A right click on an unselected row has already made
        // it the selection, in resolve, on the frame of the click.
        if (ImGui::MenuItem("Скачать")) o.menu = MenuChoice::Download;
        if (ImGui::MenuItem("Скачать в...")) o.menu = MenuChoice::DownloadTo;
        if (ImGui::MenuItem("Переименовать")) o.menu = MenuChoice::Rename;
        if (ImGui::MenuItem("Копировать путь")) o.menu = MenuChoice::CopyPath;
        if (ImGui::MenuItem("Удалить")) o.menu = MenuChoice::Delete;
        ImGui::EndPopup();
    }
    ImGui::EndChild();
}

// repeat = false: holding a key down counts as one press.
bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

void begin_dialog(const char* title_and_id) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The window is centred horizontally, 40% down the work area; the 0.5 pivot puts its middle on
    // that point. ImGuiCond_Appearing sets the position only when the window appears, so the user
    // can move it afterwards.
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x + vp->WorkSize.x * 0.5f, vp->WorkPos.y + vp->WorkSize.y * 0.4f),
                            ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // No close button (null p_open), a size that fits the contents, and no position saved to the
    // ini file.
    ImGui::Begin(title_and_id, nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
}

// A window with one text field and two buttons; Enter acts like the first,
// Escape like "Отмена".
DialogResult name_dialog(const char* title_and_id, std::string& text, bool& focus, const char* accept) {
    // Open means the dialog stays; resolve closes it on Accept or Cancel.
    DialogResult result = DialogResult::Open;
    begin_dialog(title_and_id);
    // The focus flag is one-shot: the field takes keyboard focus on the first frame, then the flag
    // is cleared so later clicks elsewhere are not overridden.
    if (focus) {
        ImGui::SetKeyboardFocusHere();
        focus = false;
    }
    // A fixed 320 px width, not scaled with the font.
    ImGui::SetNextItemWidth(320.0f);
    // Enter in the field counts the same as the accept button.
    if (input_text("##name", text)) result = DialogResult::Accept;
    if (ImGui::Button(accept)) result = DialogResult::Accept;
    ImGui::SameLine();
    if (ImGui::Button("Отмена")) result = DialogResult::Cancel;
    // Escape cancels only when no button decided the result, and only while this dialog or its
    // children have focus. Escape pressed in another window leaves it open.
    if (result == DialogResult::Open && ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
        key_pressed(ImGuiKey_Escape))
        result = DialogResult::Cancel;
    ImGui::End();
    return result;
}

void dialogs(SftpPanel& panel, PanelOutcome& o) {
    if (panel.confirmation) {
        // The confirmation holds either a delete or an overwrite request; the message, title and
        // accept label follow from which one it is.
        const bool del = std::holds_alternative<DeleteConfirmation>(*panel.confirmation);
        std::string message;
        if (del) {
            const auto& d = std::get<DeleteConfirmation>(*panel.confirmation);
            message = "Удалить на сервере объектов: " + std::to_string(d.items.size()) +
                      "? Каталоги удаляются вместе с содержимым.";
        } else {
            const auto& w = std::get<OverwriteConfirmation>(*panel.confirmation);
            std::string names;
            // The clashing names are joined with ", ".
            for (const std::string& n : w.names) names += (names.empty() ? "" : ", ") + n;
            message = "На сервере уже есть: " + display_text(names, 1024) + ". Перезаписать?";
            // replaces_whole comes from the last listing; when it is false, a second paragraph
            // warns about the partial overwrite.
            if (!w.replaces_whole)
                message +=
                    "\nСервер не умеет заменять файл целиком: старый файл будет обрезан и записан заново, "
                    "и при обрыве от него останется только часть.";
        }
        // Text after "###" is the window's ID, so both titles share one window and its position.
        begin_dialog(del ? "Удаление###sftp_confirm" : "Перезапись###sftp_confirm");
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 30.0f);
        ImGui::TextUnformatted(message.c_str());
        ImGui::PopTextWrapPos();
        // o.confirmation stays Open until one of the two buttons is pressed.
        if (ImGui::Button(del ? "Удалить" : "Перезаписать")) o.confirmation = DialogResult::Accept;
        ImGui::SameLine();
        if (ImGui::Button("Отмена")) o.confirmation = DialogResult::Cancel;
        ImGui::End();
    }
    // Rename and new-folder dialogs are separate windows with their own IDs, so both can be open
    // at once.
    if (panel.rename)
        o.rename = name_dialog("Переименовать###sftp_rename", panel.rename->text, panel.rename->focus, "OK");
    if (panel.new_folder)
        o.new_folder =
            name_dialog("Новая папка###sftp_mkdir", panel.new_folder->text, panel.new_folder->focus, "Создать");
}

}  // namespace

PanelOutcome draw_panel(SftpPanel& panel, const std::vector<std::string>& dropped_files) {
    PanelOutcome o;
    // Dropped files become local paths here; resolve uploads them into the current folder.
    for (const std::string& f : dropped_files) o.dropped.push_back(sftp::local_path(f));
    // The "sftp" ID scope keeps this panel's widget IDs apart from same-labelled widgets
    // elsewhere.
    ImGui::PushID("sftp");
    toolbar(panel, o);

    // The transfer area appears while there are transfers or a status message.
    const bool transfer_area = !panel.transfers.empty() || !panel.status.empty();
    float avail = ImGui::GetContentRegionAvail().y;
    // The loading line takes space, so the room is measured again after it.
    if (panel.loading) {
        ImGui::TextUnformatted("Загрузка...");
        avail = ImGui::GetContentRegionAvail().y;
    }
    float transfers_h = 0.0f;
    if (transfer_area) {
        const ImGuiStyle& style = ImGui::GetStyle();
        const float line = ImGui::GetFrameHeightWithSpacing();
        // Asked-for height is twice the padding, plus one line, plus one more for a status, plus
        // three lines per transfer. With a line of 25, padding of 8, a status and 2 transfers: 16
        // + 50 + 150 = 216.
        const float wanted = style.WindowPadding.y * 2 + line * static_cast<float>(1 + (panel.status.empty() ? 0 : 1)) +
                             line * 3.0f * static_cast<float>(panel.transfers.size());
        // Capped at 40% of the room but never below two lines. With 400 available the cap is
        // max(50, 160) = 160, so the 216 above becomes 160.
        transfers_h = std::min(wanted, std::max(line * 2.0f, avail * kTransferShare));
    }
    // The list takes what is left, but at least 1, because a child height of 0 would make it fill
    // all the remaining space.
    const float list_h = std::max(1.0f, avail - transfers_h - (transfer_area ? ImGui::GetStyle().ItemSpacing.y : 0.0f));
    entry_list(panel, o, list_h);
    if (transfer_area) draw_transfers(panel, o, transfers_h);
    ImGui::PopID();
    // Dialogs are drawn after the panel's content and outside its ID scope.
    dialogs(panel, o);
    return o;
}

PanelServices native_services() {
    PanelServices s;
    // The file picker has a fixed title, no start folder and an empty third field.
    s.pick_files = [] { return platform::open_files_dialog({"Загрузить файлы", std::nullopt, {}}); };
    s.pick_folder = [](const std::string& title, const std::optional<std::filesystem::path>& start) {
        return platform::pick_folder_dialog({title, start, {}});
    };
    // resolve checks each service before calling it, so an empty PanelServices simply turns these
    // actions off.
    s.set_clipboard = [](const std::string& text) { ImGui::SetClipboardText(text.c_str()); };
    return s;
}

}  // namespace varnolt::sftp_ui
