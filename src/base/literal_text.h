// Items that show a user's text whole. Dear ImGui reads "##" in a label as
// the start of a hidden id, so a connection named "db##2" would show as
// "db"; these items take the id and the text apart.
#pragma once

#include <imgui.h>

#include <string_view>

namespace varnolt {

// A button sized to `text` (plus the frame padding) that draws it as given.
bool literal_button(const char* id, std::string_view text);

// A full-width selectable that draws `text` as given.
bool literal_selectable(const char* id, std::string_view text, bool selected, ImGuiSelectableFlags flags = 0);

}  // namespace varnolt
