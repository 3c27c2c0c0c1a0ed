// Text fields bound to std::string and to a wiping Secret for Dear ImGui 1.86,
// which only knows fixed char buffers.
#pragma once

#include <imgui.h>

#include <string>

#include "base/secret.h"

namespace varnolt::widgets {

bool input_text(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags = 0);

// A password field: characters hidden, the text edited in place in
// `secret`; ImGui's own copies are wiped when the field is left.
bool input_password(const char* label, const char* hint, Secret& secret);

}  // namespace varnolt::widgets
