// Typing a secret into Dear ImGui without leaving copies behind. The field
// edits a Secret in place (its buffer wipes itself), undo is off, and the
// copies ImGui keeps of the text being edited (its edit buffers and the
// characters of its undo records) are wiped whenever the field gives up the
// keyboard and whenever forget_secret_input() is called.
#pragma once

#include <imgui.h>

#include "base/secret.h"

namespace varnolt {

// A single-line field over `secret`; `hidden` shows dots instead of the text.
// Returns what ImGui::InputText returns for the given flags.
bool secret_input(const char* label, const char* hint, Secret& secret, bool hidden, ImGuiInputTextFlags flags = 0);

// Wipes ImGui's copy of the text when it belongs to a secret field, and ends
// that field's edit. Call it once the typed secret has been used, and when a
// window holding secret fields goes away while one may still be edited.
void forget_secret_input();

// forget_secret_input() when the secret field was not drawn in this frame
// (its window went away); called at the end of every frame.
void forget_secret_input_if_gone();

}  // namespace varnolt
