// The search bar: opened with Ctrl+Shift+F over the terminal's top right
// corner; every match is highlighted while it is open (term_draw.cpp), the
// current one distinctly, and the view scrolls to the current one.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "term/term_view.h"

namespace varnolt::term {

namespace {

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The length comes from the lead byte's high bits: 0xxxxxxx is 1 byte, 110xxxxx 2,
        // 1110xxxx 3 and 11110xxx 4. A continuation byte on its own gives 0.
        const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > text.size()) {
            ++i;  // the field gives valid text; a broken byte is skipped
            continue;
        }
        // 0x7F >> len keeps the lead byte's payload bits: 5 for len 2, 4 for 3, 3 for 4. Example:
        // "ё" (D1 91) gives 0x11, then (0x11 << 6) | 0x11 = 0x451.
        char32_t c = len == 1 ? b : b & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(c);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

bool is_search_chord(const shell::InputEvent& e) {
    // Only Ctrl, Shift and Alt are compared, so NumLock or CapsLock bits do not block the chord.
    const int mods = e.mods & (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT | GLFW_MOD_ALT);
    // The layout's f, or the physical F where the layout reports nothing or a non-ASCII character,
    // by the same rule keys.cpp uses for Ctrl letters.
    return e.kind == shell::InputEvent::Kind::Key && mods == (GLFW_MOD_CONTROL | GLFW_MOD_SHIFT) &&
           (e.key_char == U'f' || (e.key == GLFW_KEY_F && (e.key_char == 0 || e.key_char >= 0x80)));
}

}  // namespace

void TermView::open_search() {
    search_.open = true;
    // Only a request: show_search_bar applies the focus on its next call.
    search_.focus_field = true;
}

void TermView::close_search() {
    search_.open = false;
    search_.field_active = false;
    search_.search.set_query({}, search_.match_case);
    terminal_->scroll_to_bottom();
}

void TermView::set_search(std::string_view text, bool match_case) {
    // One byte is kept for the terminator. A cut can split a multi-byte character, and decode_utf8
    // then skips its partial bytes.
    const std::size_t n = std::min(text.size(), search_.text.size() - 1);
    // Called from the field, the text already lives in the buffer, and memcpy onto itself would
    // overlap.
    if (text.data() != search_.text.data()) {
        std::memcpy(search_.text.data(), text.data(), n);
        search_.text[n] = '\0';
    }
    search_.match_case = match_case;
    Search& s = search_.search;
    s.set_query(decode_utf8(text.substr(0, n)), match_case);
    s.update(*terminal_);
    // Searching goes up from the bottom of what is shown.
    const int64_t bottom = terminal_->first_absolute_line() + terminal_->history_size() - terminal_->display_offset() +
                           terminal_->rows() - 1;
    s.select_from(bottom);
    reveal_current_match();
}

void TermView::search_up() {
    search_.search.previous();
    reveal_current_match();
}

void TermView::search_down() {
    search_.search.next();
    reveal_current_match();
}

std::string TermView::search_status() const {
    const Search& s = search_.search;
    if (s.query().empty()) return {};
    if (s.matches().empty()) return "нет совпадений";
    // current() is zero-based, so the first match shows as 1.
    return std::to_string(s.current() + 1) + " из " + std::to_string(s.matches().size());
}

// The current match's line is brought into view, a third down from the
// top, unless it is shown already.
void TermView::reveal_current_match() {
    const Search& s = search_.search;
    if (s.current() < 0) return;
    const int64_t line0 = terminal_->first_absolute_line() + terminal_->history_size();
    const int line = static_cast<int>(s.matches()[s.current()].first_line - line0);
    const int rows = terminal_->rows(), offset = terminal_->display_offset();
    // Screen row r shows grid line r - offset.
    if (line + offset >= 0 && line + offset < rows) return;
    // Example: 24 rows and a match at line -100 give target 8 + 100 = 108, which puts it on row 8.
    // The clamp keeps the offset within the scroll-back, so a match near either end may land off
    // the third. scroll_display takes the change from the current offset.
    const int target = std::clamp(rows / 3 - line, 0, terminal_->history_size());
    terminal_->scroll_display(target - offset);
}

void TermView::handle_search_keys(const shell::FrameInput& input) {
    for (const shell::InputEvent& e : input.events) {
        // The chord is tested before the field check, so it opens the bar from the terminal as
        // well.
        if (is_search_chord(e)) {
            open_search();
            continue;
        }
        if (!search_.open || !search_.field_active || e.kind != shell::InputEvent::Kind::Key) continue;
        const bool shift = e.mods & GLFW_MOD_SHIFT;
        switch (e.key) {
            case GLFW_KEY_ENTER:
            case GLFW_KEY_KP_ENTER:
            case GLFW_KEY_F3:
                // Plain Enter and F3 go up towards older lines, and Shift goes down.
                shift ? search_down() : search_up();
                // Enter takes the keyboard from a text field: give it back.
                search_.focus_field = true;
                break;
            case GLFW_KEY_ESCAPE:
                close_search();
                // return, not break: after closing, the frame's remaining events are no longer
                // read as search keys.
                return;
            default:
                break;
        }
    }
}

void TermView::update_search() {
    Search& s = search_.search;
    // Output since the last frame: matches found in it, matches gone with
    // the lines that left the scroll-back.
    s.update(*terminal_);
    // New matches with none selected yet start from the bottom row shown, as set_search does.
    if (s.current() < 0 && !s.matches().empty())
        s.select_from(terminal_->first_absolute_line() + terminal_->history_size() - terminal_->display_offset() +
                      terminal_->rows() - 1);
}

void TermView::show_search_bar(float right, float top, float scale) {
    SearchBar& bar = search_;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float field = 16 * ImGui::GetFontSize();
    // The widest status sets the width, so the bar keeps its size as the status changes.
    const float status = ImGui::CalcTextSize("нет совпадений").x;
    const float button = ImGui::GetFrameHeight();
    // Four buttons: up, down, case and close.
    const float width = field + status + 4 * button + 6 * style.ItemSpacing.x + 2 * style.WindowPadding.x;
    const float height = ImGui::GetFrameHeight() + 2 * style.WindowPadding.y;
    ImGui::SetCursorScreenPos(ImVec2(right - width - 8 * scale, top + 4 * scale));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImGui::GetStyleColorVec4(ImGuiCol_PopupBg));
    ImGui::BeginChild("##search", ImVec2(width, height), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    if (bar.focus_field) {
        // The flag is cleared at once, so focus is taken only once per request.
        ImGui::SetKeyboardFocusHere();
        bar.focus_field = false;
    }
    ImGui::SetNextItemWidth(field);
    if (ImGui::InputTextWithHint("##text", "Поиск", bar.text.data(), bar.text.size()))
        set_search(bar.text.data(), bar.match_case);
    // handle_search_keys reads this and ignores Enter, F3 and Esc unless the field holds the
    // keyboard.
    bar.field_active = ImGui::IsItemActive();
    ImGui::SameLine();
    const std::string text = search_status();
    ImGui::TextUnformatted(text.c_str());
    // The buttons start at a fixed x, after the widest status, so they stay put while the status
    // text changes.
    ImGui::SameLine(field + status + 2 * style.ItemSpacing.x + style.WindowPadding.x);
    const auto tool = [&](const char* label, const char* hint) {
        const bool pressed = ImGui::Button(label, ImVec2(button, 0));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", hint);
        ImGui::SameLine();
        return pressed;
    };
    if (tool("▲", "Выше (Enter, F3)")) search_up();
    if (tool("▼", "Ниже (Shift+Enter, Shift+F3)")) search_down();
    const bool was_case = bar.match_case;
    // The state from before the click decides the push, so push and pop stay paired.
    if (was_case) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool flip = tool("Aa", "Учитывать регистр");
    if (was_case) ImGui::PopStyleColor();
    // The same text is searched again with the case flag flipped.
    if (flip) set_search(bar.text.data(), !bar.match_case);
    const bool close = ImGui::Button("×", ImVec2(button, 0));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Закрыть (Esc)");
    ImGui::EndChild();
    ImGui::PopStyleColor();
    // Deferred until the child window and its colour are popped.
    if (close) close_search();
}

}  // namespace varnolt::term
