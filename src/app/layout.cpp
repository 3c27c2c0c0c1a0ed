/*
 * Panels keeps the part of the viewport that is still free as the rectangle min_..max_. Each
 * begin_ or take_ call puts a borderless window over one edge of it and shrinks it, so the order
 * of calls decides the layout: top bar, side panels, bottom strip, then the central panel in what
 * is left. Side widths are stored in points and multiplied by scale_ to get pixels. resize_grip
 * changes a width from the pointer's drag.
 */
#include "app/layout.h"

#include <imgui_internal.h>

#include <algorithm>

namespace varnolt::layout {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoFocusOnAppearing;
// In points, multiplied by scale in resize_grip.
constexpr float kGrip = 4.0f;
// The central panel keeps at least this much when side panels grow.
constexpr float kCentralMin = 120.0f;

// An invisible handle over a panel edge; dragging it changes the width by
// `sign` times the horizontal pointer movement.
void resize_grip(const char* id, float edge_x, float y0, float y1, float sign, SidePanelWidth& w, float max_width,
                 float scale) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The handle lies inside the panel, so the panel's hover covers it.
    const float grip = kGrip * scale;
    // For the left panel (sign > 0) the handle spans the grip width just left of the edge; for a
    // right panel it spans just right of it. Both lie inside their own panel.
    const ImRect r(sign > 0 ? edge_x - grip : edge_x, y0, sign > 0 ? edge_x : edge_x + grip, y1);
    const ImGuiID gid = window->GetID(id);
    // Marks the id as alive this frame, so a drag held across frames is not dropped for want of a
    // submitted item.
    ImGui::KeepAliveID(gid);
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(r, gid, &hovered, &held, ImGuiButtonFlags_FlattenChildren);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (held) {
        // The pointer delta is in pixels and is divided by scale to get points: at scale 2 a 10 px
        // drag adds 5 points. For a right panel, sign -1 makes a drag to the left widen it.
        w.width += sign * ImGui::GetIO().MouseDelta.x / scale;
        // The upper bound is at least min_width, so on a very narrow window min_width wins and
        // clamp always gets a valid range.
        w.width = std::clamp(w.width, w.min_width, std::max(w.min_width, max_width));
    }
    if (hovered || held)
        window->DrawList->AddLine(ImVec2(edge_x, y0), ImVec2(edge_x, y1),
                                  ImGui::GetColorU32(ImGuiCol_SeparatorHovered));
}

}  // namespace

Panels::Panels(float scale) : scale_(scale) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    min_ = vp->WorkPos;
    max_ = ImVec2(vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y);
}

void Panels::begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImGuiWindowFlags extra) {
    ImGui::SetNextWindowPos(pos);
    // Each side is at least 1 pixel, so a zero-height area still gives ImGui a usable size.
    ImGui::SetNextWindowSize(ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::Begin(id, nullptr, kPanelFlags | extra);
    ImGui::PopStyleVar();
}

bool Panels::begin_top_menu_bar(const char* id) {
    const float h = ImGui::GetFrameHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1.0f, 1.0f));
    begin_panel(id, min_, ImVec2(max_.x - min_.x, h), ImGuiWindowFlags_MenuBar);
    // The style vars only need to hold while Begin runs inside begin_panel.
    ImGui::PopStyleVar(2);
    // The free area moves down by the bar's height even when the menu bar does not open.
    min_.y += h;
    if (ImGui::BeginMenuBar()) return true;
    // On failure the window is ended here, so callers call end_top_menu_bar() only after true.
    ImGui::End();
    return false;
}

void Panels::end_top_menu_bar() {
    ImGui::EndMenuBar();
    ImGui::End();
}

void Panels::begin_left(const char* id, SidePanelWidth& w) {
    // The widest the panel may be, in points, while the central panel keeps kCentralMin: with 1000
    // px free at scale 1.5, (1000 - 180) / 1.5 ≈ 547.
    const float max_width = ((max_.x - min_.x) - kCentralMin * scale_) / scale_;
    // Clamped every frame, so a width reached on a wider window shrinks when the window narrows.
    w.width = std::clamp(w.width, w.min_width, std::max(w.min_width, max_width));
    const float px = w.width * scale_;
    begin_panel(id, min_, ImVec2(px, max_.y - min_.y), 0);
    // px was computed before the grip ran, so a width changed by a drag this frame is drawn from
    // the next frame on.
    resize_grip("##resize", min_.x + px, min_.y, max_.y, 1.0f, w, max_width, scale_);
    min_.x += px;
}

void Panels::begin_right(const char* id, SidePanelWidth& w) {
    const float max_width = ((max_.x - min_.x) - kCentralMin * scale_) / scale_;
    w.width = std::clamp(w.width, w.min_width, std::max(w.min_width, max_width));
    const float px = w.width * scale_;
    begin_panel(id, ImVec2(max_.x - px, min_.y), ImVec2(px, max_.y - min_.y), 0);
    resize_grip("##resize", max_.x - px, min_.y, max_.y, -1.0f, w, max_width, scale_);
    max_.x -= px;
}

Area Panels::take_bottom(float height) {
    // A negative height becomes 0, and a height larger than the free area becomes all of it.
    height = std::clamp(height, 0.0f, std::max(0.0f, max_.y - min_.y));
    max_.y -= height;
    // The strip starts at the lowered max_.y, so the central panel begun after it ends just above
    // the strip.
    return Area{ImVec2(min_.x, max_.y), ImVec2(max_.x - min_.x, height)};
}

void Panels::begin_central(const char* id) { begin_panel(id, min_, ImVec2(max_.x - min_.x, max_.y - min_.y), 0); }

void Panels::begin_area(const char* id, const Area& area) { begin_panel(id, area.pos, area.size, 0); }

void Panels::end() { ImGui::End(); }

}  // namespace varnolt::layout
