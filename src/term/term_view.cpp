#include "term/term_view.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "term/paste.h"

// GCC 12 sees an uninitialised string inside the variant when the command
// vector grows; a known false positive.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace varnolt::term {

TermView::TermView() {
    terminal_ = std::make_unique<Terminal>(last_cols_, last_rows_);
    terminal_->set_word_separators(kWordSeparators);
}

TermView::~TermView() = default;

void TermView::feed_output(std::string_view bytes) {
    terminal_->feed(bytes);
    // Titles, the clipboard, colour and size queries and the bell reach no
    // listener: the host has no say over them. Only the outbox is answered.
    for (std::string& reply : terminal_->take_replies()) commands_.push_back(InputCommand{std::move(reply)});
}

void TermView::write_notice(std::string_view text) {
    terminal_->cancel_sequence();
    std::string line = "\r\n\x1b[36m[varnolt]\x1b[0m ";
    line += strip_controls(text);
    line += "\r\n";
    feed_output(line);
}

std::vector<ViewCommand> TermView::take_commands() { return std::exchange(commands_, {}); }

void TermView::send_input(std::string bytes) {
    if (bytes.empty()) return;
    commands_.push_back(InputCommand{std::move(bytes)});
    terminal_->scroll_to_bottom();
}

void TermView::paste_text(std::string_view filtered) {
    send_input(wrap_paste(filtered, terminal_->modes().bracketed_paste));
}

void TermView::paste(std::string_view text, bool confirm) {
    std::string filtered = filter_paste(text);
    if (confirm && paste_needs_confirmation(filtered, terminal_->modes().bracketed_paste)) {
        pending_paste_ = PendingPaste{std::move(filtered), 0};
        dialog_focus_pending_ = true;
        return;
    }
    paste_text(filtered);
}

void TermView::copy_selection() {
    const std::string text = terminal_->selection_text();
    if (!text.empty()) ImGui::SetClipboardText(text.c_str());
}

CellMetrics cell_metrics(ImFont* font, float size) {
    CellMetrics m;
    if (!font) return m;
    const float scale = size / font->FontSize;
    const ImFontGlyph* g = font->FindGlyph('M');
    m.cell_width = (g ? g->AdvanceX : font->FallbackAdvanceX) * scale;
    m.row_height = size;
    if (!(m.cell_width > 0)) m.cell_width = size * 0.6f;
    if (!(m.row_height > 0)) m.row_height = 1;
    return m;
}

std::pair<std::uint16_t, std::uint16_t> grid_size_for(float width, float height, const CellMetrics& m) {
    const auto fit = [](float space, float cell, int max) {
        const double n = std::floor(std::max(0.0f, space) / cell);
        return static_cast<std::uint16_t>(std::clamp(n, 2.0, static_cast<double>(max)));
    };
    return {fit(width, m.cell_width, Terminal::kMaxCols), fit(height, m.row_height, Terminal::kMaxRows)};
}

int wheel_lines(float rows_delta) {
    // std::round rounds halves away from zero.
    return static_cast<int>(std::round(rows_delta));
}

void TermView::layout(float width, float height, const CellMetrics& m) {
    const auto [cols, rows] = grid_size_for(width, height, m);
    if (cols == last_cols_ && rows == last_rows_) return;
    last_cols_ = cols;
    last_rows_ = rows;
    if (terminal_->cols() != cols || terminal_->rows() != rows) terminal_->resize(cols, rows);
    commands_.push_back(ResizeCommand{cols, rows});
}

void TermView::show(const ShowArgs& args) {
    ImFont* font = args.font ? args.font : ImGui::GetFont();
    // The size in points, drawn at the window's pixels per point.
    const float size = args.settings.font_size * args.input.scale;
    const CellMetrics m = cell_metrics(font, size);

    // A child window of its own: it takes the remaining space, keeps the
    // wheel from scrolling the panel and keeps Tab, arrows and Escape from
    // moving focus to other widgets.
    ImVec2 avail = ImGui::GetContentRegionAvail();
    avail.x = std::max(avail.x, 1.0f);
    avail.y = std::max(avail.y, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::BeginChild("##terminal", avail, false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNavInputs);
    ImGui::PopStyleVar();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 area = ImGui::GetContentRegionAvail();
    ImGui::InvisibleButton("##area", ImVec2(std::max(area.x, 1.0f), std::max(area.y, 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();

    layout(area.x, area.y, m);

    if (args.input_enabled) handle_search_keys(args.input);

    // The terminal holds focus unless another widget (a text field) has it.
    const ImGuiIO& io = ImGui::GetIO();
    has_focus_ = args.input_enabled && (active || (!ImGui::IsAnyItemActive() && !io.WantTextInput));
    // Tab belongs to the shell: cancel the toolkit's tabbing to the next text
    // field, which it starts in whichever window it considers focused.
    if (has_focus_) {
        for (const shell::InputEvent& e : args.input.events)
            if (e.kind == shell::InputEvent::Kind::Key && e.key == GLFW_KEY_TAB) ImGui::NavMoveRequestCancel();
        // Ctrl+Tab too: it would otherwise start the toolkit's window switcher.
        ImGuiContext& g = *ImGui::GetCurrentContext();
        if (g.NavWindowingTarget && g.NavInputSource == ImGuiInputSource_Keyboard)
            g.NavWindowingTarget = g.NavWindowingTargetAnim = nullptr;
    }

    if (hovered && io.MouseWheel != 0 && !terminal_->modes().alt_screen) {
        // Dear ImGui reports the wheel in notches; a notch is three rows.
        const int n = wheel_lines(io.MouseWheel * 3.0f);
        if (n != 0) {
            const int target = std::clamp(terminal_->display_offset() + n, 0, terminal_->history_size());
            terminal_->scroll_display(target - terminal_->display_offset());
        }
    }

    // The dialog takes only keys that came after the paste it holds; a paste
    // held by a right click in this frame leaves it none of this frame's.
    std::size_t dialog_events = 0;
    if (args.input_enabled && !pending_paste_ && (hovered || active || dragging_)) {
        handle_mouse(args.settings, m, origin.x, origin.y, args.input.waker);
        if (pending_paste_) dialog_events = args.input.events.size();
    } else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        dragging_ = false;
    }
    if (args.input_enabled && !pending_paste_ && has_focus_) dialog_events = handle_events(args.input, args.settings);
    if (pending_paste_) show_paste_dialog(args.input, dialog_events);

    DrawParams p;
    p.left = origin.x;
    p.top = origin.y;
    p.metrics = m;
    p.rows = last_rows_;
    p.scheme = &scheme_at(args.settings.scheme);
    p.focused = has_focus_ || io.WantTextInput;
    p.bold_bright = args.settings.bold_bright;
    p.font = font;
    p.glyphs = args.glyphs;
    if (search_.open) {
        update_search();
        p.search = &search_.search;
    }
    plan_frame(*terminal_, p, paint_);
    // Glyphs asked for are baked before the next frame, which draws them.
    if (args.glyphs && args.glyphs->pending()) args.input.waker.request_redraw();
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.PushClipRect(origin, ImVec2(origin.x + area.x, origin.y + area.y), true);
    const Rgb fill = paint_.background;
    dl.AddRectFilled(origin, ImVec2(origin.x + area.x, origin.y + area.y), IM_COL32(fill.r, fill.g, fill.b, 255));
    emit_frame(dl, paint_, font, args.bold_font, size, m);
    dl.PopClipRect();
    if (search_.open) show_search_bar(origin.x + area.x, origin.y, args.input.scale);
    ImGui::EndChild();
}

}  // namespace varnolt::term
