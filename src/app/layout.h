// The window's panels on Dear ImGui: a top bar, a resizable left side panel,
// optional right side panels, and the central panel taking what is left.
// Each panel is a borderless window placed over its part of the viewport;
// panels are carved in the order they are drawn, like nested docks.
#pragma once

#include <imgui.h>

namespace varnolt::layout {

struct SidePanelWidth {
    float width;
    float min_width;
};

class Panels {
public:
    // Starts from the main viewport's work area.
    Panels();

    // A full-width bar at the top holding a menu bar. Returns true when the
    // menu bar is open; then end_top_menu_bar() must be called.
    bool begin_top_menu_bar(const char* id);
    void end_top_menu_bar();

    // A panel along the left edge, resizable by dragging its right edge.
    void begin_left(const char* id, SidePanelWidth& width);
    // A panel along the right edge, resizable by dragging its left edge.
    void begin_right(const char* id, SidePanelWidth& width);
    // Whatever is left.
    void begin_central(const char* id);
    void end();  // after begin_left, begin_right or begin_central

private:
    void begin_panel(const char* id, ImVec2 pos, ImVec2 size, ImGuiWindowFlags extra);
    ImVec2 min_;
    ImVec2 max_;
};

inline constexpr float kTreeDefaultWidth = 260.0f;
inline constexpr float kTreeMinWidth = 160.0f;

}  // namespace varnolt::layout
