/*
 * Draws the tab row in ImGui and turns what the user did into list operations. draw() lays out the
 * fixed connections tab and one tab per session through draw_tab, gathering clicks, closes and
 * drags into an Outcome; drag_step decides whether the dragged tab swaps with a neighbour.
 * resolve() turns an Outcome into one removal or one move plus the new active index, which apply()
 * in the header performs. A close wins over a move, and the active index is shifted so it keeps
 * naming the same tab.
 */
#include "tabbar/tabbar.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>

#include "base/literal_text.h"

namespace varnolt::tabbar {

// Moves at most one place per call: right when the pointer is past the right neighbour's centre,
// else left when before the left one's, each only while the pointer's vertical distance from that
// centre is under its height. Example: neighbour x 100..180, y 0..24, pointer (150, 30): past
// centre 140, 18 from centre 12, under 24, so it moves.
std::optional<Move> drag_step(const std::vector<Rect>& rects, std::size_t d, float x, float y) {
    // An index past the list, any index into an empty list included, gives no move.
    if (d >= rects.size()) return std::nullopt;
    if (d + 1 < rects.size()) {
        const Rect& r = rects[d + 1];
        if (r.height() > std::fabs(r.centre_y() - y) && x > r.centre_x()) return Move{d, d + 1};
    }
    if (d > 0) {
        const Rect& l = rects[d - 1];
        if (l.height() > std::fabs(l.centre_y() - y) && x < l.centre_x()) return Move{d, d - 1};
    }
    return std::nullopt;
}

Applied resolve(const Outcome& o, std::optional<std::size_t> active, std::size_t count) {
    Applied a;
    a.active = active;
    // Clicking the connections tab clears the active index, though a select in the same outcome
    // then overrides it.
    if (o.manager_clicked) a.active.reset();
    if (o.select && *o.select < count) a.active = *o.select;
    // Out-of-range indices are ignored. A close returns at once, dropping any move; the active
    // index clears if it was the closed tab and drops by one if after it, e.g. active 3, close 1
    // gives 2.
    if (o.close && *o.close < count) {
        const std::size_t c = *o.close;
        a.remove = c;
        if (a.active == c)
            a.active.reset();
        else if (a.active && *a.active > c)
            a.active = *a.active - 1;
        return a;
    }
    // The active index follows the tab it named: the moved tab lands at to, tabs between shift
    // toward from. Example: from 1 to 3 with active 2 gives 1; from 3 to 1 with active 2 gives 3.
    if (o.move && o.move->from < count && o.move->to < count && o.move->from != o.move->to) {
        const std::size_t from = o.move->from, to = o.move->to;
        a.move = o.move;
        if (a.active) {
            std::size_t& act = *a.active;
            if (act == from)
                act = to;
            else if (from < act && act <= to)
                --act;
            else if (to <= act && act < from)
                ++act;
        }
    }
    return a;
}

namespace {

constexpr float kTabSpacing = 4.0f;
const ImVec2 kTabMargin{4.0f, 1.0f};
constexpr float kTabRounding = 6.0f;
constexpr float kInnerSpacing = 2.0f;
const ImVec2 kTitlePadding{8.0f, 3.0f};

struct TabResult {
    bool title_clicked = false;
    bool close_clicked = false;
    bool dragging = false;
    Rect rect;
};

// One tab: a rounded frame around the title button and, for session tabs,
// the close button. Buttons show their frame only while hovered.
TabResult draw_tab(const char* title, bool selected, bool closable, const std::string& tooltip = {}) {
    TabResult res;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The frame is drawn after the buttons, once their size is known, yet must sit behind them:
    // buttons go to channel 1, the frame to channel 0.
    ImDrawListSplitter splitter;
    splitter.Split(dl, 2);
    splitter.SetCurrentChannel(dl, 1);

    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + kTabMargin.x, start.y + kTabMargin.y));
    ImGui::BeginGroup();
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kInnerSpacing, kInnerSpacing));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kTitlePadding);
    res.title_clicked = literal_button("##title", title);
    // A drag counts only while the title is held and the mouse is dragging, so a plain click
    // selects without reordering.
    res.dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    if (!tooltip.empty() && ImGui::IsItemHovered() && !res.dragging) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(tooltip.data(), tooltip.data() + tooltip.size());
        ImGui::EndTooltip();
    }
    ImGui::PopStyleVar();
    if (closable) {
        ImGui::SameLine();
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4.0f, kTitlePadding.y));
        res.close_clicked = ImGui::Button("×");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Закрыть");
        ImGui::PopStyleVar();
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::EndGroup();
    // The group's rectangle is the buttons' extent; adding the margin on each side gives the
    // frame.
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    const ImVec2 end(inner_max.x + kTabMargin.x, inner_max.y + kTabMargin.y);

    splitter.SetCurrentChannel(dl, 0);
    const ImU32 fill = ImGui::GetColorU32(selected ? ImGuiCol_TabActive : ImGuiCol_Tab);
    dl->AddRectFilled(start, end, fill, kTabRounding);
    splitter.Merge(dl);

    // Reserve the whole frame so the next tab starts after the margin.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(end.x - start.x, end.y - start.y));
    res.rect = Rect{start.x, start.y, end.x, end.y};
    return res;
}

}  // namespace

Outcome draw(const std::vector<TabLabel>& tabs, std::optional<std::size_t> active) {
    Outcome out;
    ImGui::PushID("tabbar");
    // The connections tab counts as selected when no session tab is active, and it has no close
    // button.
    if (draw_tab("Подключения", !active.has_value(), false).title_clicked) out.manager_clicked = true;

    std::vector<Rect> rects;
    rects.reserve(tabs.size());
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        ImGui::SameLine(0.0f, kTabSpacing);
        // The identity comes from the tab's id, so a tab keeps its drag while it moves.
        ImGui::PushID(static_cast<int>(tabs[i].id & 0x7fffffff));
        // PushID takes an int, so the 64-bit id goes in two levels: the low 31 bits, then the bits
        // above them.
        ImGui::PushID(static_cast<int>(tabs[i].id >> 31));
        const TabResult r = draw_tab(tabs[i].title.c_str(), active == i, true, tabs[i].tooltip);
        ImGui::PopID();
        ImGui::PopID();
        rects.push_back(r.rect);
        if (r.close_clicked) {
            // Only the first close in the row is kept, and a tab being closed is not also
            // selected.
            if (!out.close) out.close = i;
        } else if (r.title_clicked || r.dragging) {
            // Starting a drag selects the tab as well.
            out.select = i;
        }
        if (r.dragging) out.dragged = i;
    }
    ImGui::PopID();

    // Reordering is tried only when no close is pending, and only for a valid mouse position.
    if (!out.close && out.dragged) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        const ImVec2 p = ImGui::GetIO().MousePos;
        if (ImGui::IsMousePosValid(&p)) out.move = drag_step(rects, *out.dragged, p.x, p.y);
    }
    ImGui::Separator();
    return out;
}

}  // namespace varnolt::tabbar
