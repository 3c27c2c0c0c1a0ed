// Keyboard, mouse, clipboard and the paste confirmation of the active tab.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "term/keys.h"
#include "term/paste.h"
#include "term/term_view.h"

namespace varnolt::term {

// Clamps the pointer into the grid: offsets left of or above the area count as zero, and the row
// is capped at last_rows_ - 1. The row then becomes a line by subtracting the display offset. Side
// reports the half of the cell under the pointer. For example, with an 8-wide cell and x - left =
// 21, col is 2, and 21 - 16 = 5 is at least 4, so the side is Right.
Point TermView::pointer_cell(float x, float y, float left, float top, const CellMetrics& m, Side* side) const {
    const float dx = std::max(0.0f, x - left), dy = std::max(0.0f, y - top);
    const int row = std::min<int>(last_rows_ - 1, static_cast<int>(std::floor(dy / m.row_height)));
    const int line = row - terminal_->display_offset();
    // On a double-size line every cell is twice as wide.
    const bool doubled = row < terminal_->rows() && terminal_->line_size(line) != LineSize::Single;
    const float cw = m.cell_width * (doubled ? 2 : 1);
    // A doubled line has its own column count (line_cols), while other lines use the laid-out
    // width.
    const int last = (doubled ? terminal_->line_cols(line) : last_cols_) - 1;
    const int col = std::min<int>(last, static_cast<int>(std::floor(dx / cw)));
    if (side) *side = dx - col * cw >= cw / 2 ? Side::Right : Side::Left;
    return Point{line, col};
}

void TermView::handle_mouse(const Settings& settings, const CellMetrics& m, float left, float top, const Waker& waker) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 pos = io.MousePos;
    const bool hovered = ImGui::IsItemHovered();
    const bool left_down = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    const bool item_active = ImGui::IsItemActive();

    // Rebuilds the whole selection from anchor_ on each call, so moving the pointer back shrinks
    // it. It does nothing until a drag has set anchor_.
    const auto update_selection = [&] {
        if (!anchor_) return;
        Side side;
        const Point p = pointer_cell(pos.x, pos.y, left, top, m, &side);
        // Both the anchor cell and the pointer cell are included, whichever
        // way the drag went.
        const bool forward = p >= *anchor_;
        terminal_->start_selection(SelectionKind::Simple, *anchor_, forward ? Side::Left : Side::Right);
        terminal_->update_selection(p, forward ? Side::Right : Side::Left);
    };

    // Counts only a press made over the terminal in this frame; GetMouseClickedCount gives how
    // many quick clicks it continues.
    const int clicks = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)
                           ? ImGui::GetMouseClickedCount(ImGuiMouseButton_Left)
                           : 0;
    const bool drag_now = item_active && left_down && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // The branches are tested in order, so four or more clicks still select lines and a
    // multi-click takes precedence over a drag.
    if (clicks >= 3) {
        Side side;
        const Point p = pointer_cell(pos.x, pos.y, left, top, m, &side);
        terminal_->start_selection(SelectionKind::Lines, p, side);
        if (settings.auto_copy) copy_selection();
    } else if (clicks == 2) {
        Side side;
        const Point p = pointer_cell(pos.x, pos.y, left, top, m, &side);
        terminal_->start_selection(SelectionKind::Semantic, p, side);
        if (settings.auto_copy) copy_selection();
    } else if (drag_now && !dragging_) {
        dragging_ = true;
        const ImVec2 press = io.MouseClickedPos[ImGuiMouseButton_Left];
        anchor_ = pointer_cell(press.x, press.y, left, top, m, nullptr);
        update_selection();
    } else if (drag_now) {
        // Dragging above the area scrolls one line into the history per frame, capped at
        // history_size. Dragging below scrolls one line back toward the bottom. The redraw request
        // makes another frame run, so scrolling continues while the pointer is still.
        if (pos.y < top) {
            const int target = std::min(terminal_->display_offset() + 1, terminal_->history_size());
            terminal_->scroll_display(target - terminal_->display_offset());
            waker.request_redraw();
        } else if (pos.y > ImGui::GetItemRectMax().y) {
            if (terminal_->display_offset() > 0) terminal_->scroll_display(-1);
            waker.request_redraw();
        }
        update_selection();
    } else if (clicks == 1) {
        terminal_->clear_selection();
    }

    // The drag ends on release even off the item, and a copy happens only if the release falls in
    // this frame.
    if (dragging_ && !left_down) {
        dragging_ = false;
        if (settings.auto_copy && ImGui::IsMouseReleased(ImGuiMouseButton_Left)) copy_selection();
    }

    // A right click pastes the clipboard through the same filter and confirmation as the paste
    // key; a closed session takes no paste.
    if (!closed && hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        if (const char* clip = ImGui::GetClipboardText()) paste(clip, settings.paste_confirm);
    }
}

std::size_t TermView::handle_events(const shell::FrameInput& input, const Settings& settings) {
    int last_key_mods = 0;  // a typed character follows the press of its key
    for (std::size_t i = 0; i < input.events.size(); ++i) {
        const shell::InputEvent& e = input.events[i];
        // Checked before each event, so when event i - 1 held a paste, i is returned and the rest
        // of the frame goes to the dialog.
        if (pending_paste_) return i;  // the keys after a held paste are the dialog's
        if (e.kind == shell::InputEvent::Kind::Text) {
            if (closed) {
                // The logical R of layouts that put it on another key.
                if ((e.ch == U'r' || e.ch == U'R') && is_reconnect_key(GLFW_KEY_R, last_key_mods | e.mods))
                    reconnect_requested = true;
                continue;
            }
            // Alt puts ESC before what the key types; Ctrl with Alt is AltGr
            // on some systems and types plainly.
            const bool meta = (e.mods & GLFW_MOD_ALT) && !(e.mods & GLFW_MOD_CONTROL);
            std::string bytes = meta ? "\x1b" : "";
            append_utf8(bytes, e.ch);
            // Typing drops any selection, and send_input also scrolls back to the bottom.
            terminal_->clear_selection();
            send_input(std::move(bytes));
            continue;
        }
        // Kept for the Text event that the same key press produces next.
        last_key_mods = e.mods;
        // While the search bar is open F3 moves between its matches.
        if (search_.open && e.key == GLFW_KEY_F3) {
            (e.mods & GLFW_MOD_SHIFT) ? search_down() : search_up();
            continue;
        }
        const KeyAction action =
            translate_key(e.key, e.mods, terminal_->modes().app_cursor_keys, e.key_char, terminal_->modes().newline);
        // Copy and search are handled before the closed check, so they still work after the
        // session has ended.
        if (action.kind == KeyAction::Kind::CopySelection) {
            copy_selection();
            continue;
        }
        if (action.kind == KeyAction::Kind::OpenSearch) {
            open_search();
            continue;
        }
        // A closed session ignores everything else except a request to reconnect.
        if (closed) {
            if (is_reconnect_key(e.key, e.mods, e.key_char)) reconnect_requested = true;
            continue;
        }
        switch (action.kind) {
            case KeyAction::Kind::Send:
                send_input(action.bytes);
                break;
            case KeyAction::Kind::Paste:
                if (const char* clip = ImGui::GetClipboardText()) paste(clip, settings.paste_confirm);
                break;
            case KeyAction::Kind::None:
            case KeyAction::Kind::CopySelection:
            case KeyAction::Kind::OpenSearch:
                break;
        }
    }
    return input.events.size();
}

void TermView::show_paste_dialog(const shell::FrameInput& input, std::size_t first_event) {
    PendingPaste& pp = *pending_paste_;
    enum class Choice { None, Paste, Cancel } choice = Choice::None;
    // The dialog takes the keys, so nothing else sees them.
    for (std::size_t i = first_event; i < input.events.size(); ++i) {
        const shell::InputEvent& e = input.events[i];
        // Text events are ignored, and once a choice is made the remaining keys are swallowed
        // without effect.
        if (e.kind != shell::InputEvent::Kind::Key || choice != Choice::None) continue;
        switch (e.key) {
            case GLFW_KEY_TAB:
                // Tab toggles between 0 and 1.
                pp.highlighted = 1 - pp.highlighted;
                break;
            case GLFW_KEY_LEFT:
                pp.highlighted = 0;
                break;
            case GLFW_KEY_RIGHT:
                pp.highlighted = 1;
                break;
            case GLFW_KEY_ENTER:
            case GLFW_KEY_KP_ENTER:
                choice = pp.highlighted == 0 ? Choice::Paste : Choice::Cancel;
                break;
            case GLFW_KEY_ESCAPE:
                choice = Choice::Cancel;
                break;
            default:
                break;
        }
    }

    // Without bracketed paste the dialog warns that every line runs at once.
    const bool bracketed = terminal_->modes().bracketed_paste;
    const std::size_t lines = count_paste_lines(pp.text);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // Focus is taken once, in the frame after the paste was held, and not forced again on later
    // frames.
    if (dialog_focus_pending_) {
        ImGui::SetNextWindowFocus();
        dialog_focus_pending_ = false;
    }
    if (ImGui::Begin(
            "Вставка нескольких строк", nullptr,
            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::Text("В буфере обмена строк: %zu.", lines);
        if (bracketed) {
            ImGui::TextUnformatted("Оболочка примет текст целиком и не выполнит его, пока не нажмёшь Enter.");
        } else {
            ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 128, 128, 255));
            ImGui::TextUnformatted("Оболочка не поддерживает безопасную вставку: каждая строка выполнится сразу.");
            ImGui::PopStyleColor();
        }
        ImGui::Dummy(ImVec2(0, 4));
        const std::vector<std::string> preview = paste_preview(pp.text);
        const float line_h = ImGui::GetTextLineHeightWithSpacing();
        // The child fits the preview plus one line for the "more" count, capped at 180. For
        // example, 3 preview lines of 17 px with 8 px vertical padding give a height of 3*17 + 16
        // = 67.
        const std::size_t shown = preview.size() + (lines > kPreviewLines ? 1 : 0);
        const float pad = ImGui::GetStyle().WindowPadding.y * 2;
        ImGui::BeginChild("##preview", ImVec2(0, std::min(180.0f, line_h * static_cast<float>(shown) + pad)), true);
        for (const std::string& line : preview) ImGui::TextUnformatted(line.c_str());
        if (lines > kPreviewLines) ImGui::Text("…и ещё строк: %zu", lines - kPreviewLines);
        ImGui::EndChild();
        ImGui::Dummy(ImVec2(0, 6));
        // Tints the highlighted button; the text colour is pushed too, so both pushes are popped
        // together.
        const auto button = [&](const char* label, int index) {
            const bool lit = pp.highlighted == index;
            if (lit) {
                ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_HeaderActive));
                ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_Text));
            }
            const bool pressed = ImGui::Button(label);
            if (lit) ImGui::PopStyleColor(2);
            return pressed;
        };
        // Button clicks are read after the keys, so a click overrides a key choice made in the
        // same frame.
        if (button("Вставить (Enter)", 0)) choice = Choice::Paste;
        ImGui::SameLine();
        if (button("Отмена (Esc)", 1)) choice = Choice::Cancel;
    }
    // End runs whether or not Begin returned true, as ImGui requires.
    ImGui::End();

    if (choice == Choice::Paste) {
        // The text is moved out before reset() destroys pp, which the reference still points into;
        // it is already filtered, so only wrapping remains.
        std::string text = std::move(pp.text);
        pending_paste_.reset();
        paste_text(text);
    } else if (choice == Choice::Cancel) {
        pending_paste_.reset();
    }
}

}  // namespace varnolt::term
