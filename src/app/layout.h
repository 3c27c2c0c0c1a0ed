// The window's panels on Dear ImGui: a top bar, a resizable left side panel,
// optional right side panels, and the central panel taking what is left.
// Each panel is a borderless window placed over its part of the viewport;
// panels are carved in the order they are drawn, like nested docks.
#pragma once

#include <imgui.h>

namespace varnolt::layout {

// In points: drawn at the window's pixels per point (shell/scale.h).
struct SidePanelWidth {
    float width;
    float min_width;
};

// A part of the viewport set aside now and drawn into later.
struct Area {
    ImVec2 pos;
    ImVec2 size;
};

class Panels {
public:
    // Starts from the main viewport's work area; `scale` is the window's
    // pixels per point.
    explicit Panels(float scale = 1.0f);

    // A full-width bar at the top holding a menu bar. Returns true when the
    // menu bar is open; then end_top_menu_bar() must be called.
    bool begin_top_menu_bar(const char* id);
    void end_top_menu_bar();

    // A panel along the left edge, resizable by dragging its right edge.
    void begin_left(const char* id, SidePanelWidth& width);
    // A panel along the right edge, resizable by dragging its left edge.
    void begin_right(const char* id, SidePanelWidth& width);
    // A full-width strip of `height` along the bottom of what is left, set
    // aside for begin_area(); none (zero height) for a height of 0.
    Area take_bottom(float height);
    // Whatever is left.
    void begin_central(const char* id);
    // A panel over an area set aside earlier.
    void begin_area(const char* id, const Area& area);
    void end();  // after any begin_ but begin_top_menu_bar

    float remaining_width() const { return max_.x - min_.x; }
    float remaining_height() const { return max_.y - min_.y; }

private:
    void begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImGuiWindowFlags extra);
    ImVec2 min_;
    ImVec2 max_;
    float scale_;
};

inline constexpr float kTreeDefaultWidth = 260.0f;
inline constexpr float kTreeMinWidth = 160.0f;

}  // namespace varnolt::layout
