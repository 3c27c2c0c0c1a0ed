/*
 * Items that show user text as given. Each item is made with the caller's id as its label and an
 * explicit size. text_over_item then draws the text itself on the item's rectangle, from explicit
 * begin and end pointers.
 */
#include "base/literal_text.h"

#include <imgui_internal.h>

namespace varnolt {

namespace {

// Drawn over the item just added, clipped to it, in the text colour.
void text_over_item(std::string_view text, ImVec2 padding) {
    // The clip rectangle is the item's own, so a long text is cut at its edge.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    const ImRect clip(min, max);
    const char* begin = text.data();
    ImGui::RenderTextClippedEx(ImGui::GetWindowDrawList(), ImVec2(min.x + padding.x, min.y + padding.y), max, begin,
                               begin + text.size(), nullptr, ImVec2(0, 0), &clip);
}

}  // namespace

bool literal_button(const char* id, std::string_view text) {
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // Measured with "##" hiding off, so "db##2" is measured whole; the button adds the frame
    // padding on each side.
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false);
    const bool pressed = ImGui::Button(id, ImVec2(size.x + 2 * pad.x, size.y + 2 * pad.y));
    text_over_item(text, pad);
    return pressed;
}

bool literal_selectable(const char* id, std::string_view text, bool selected, ImGuiSelectableFlags flags) {
    // A width of 0 makes the selectable span the available width, one text line high.
    const bool pressed = ImGui::Selectable(id, selected, flags, ImVec2(0, ImGui::GetTextLineHeight()));
    text_over_item(text, ImVec2(0, 0));
    return pressed;
}

}  // namespace varnolt
