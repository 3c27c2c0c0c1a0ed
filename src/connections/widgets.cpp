/*
 * Binds Dear ImGui text fields to a growable std::string and passes password fields to
 * secret_input.
 */
#include "connections/widgets.h"

#include "base/secret_input.h"

namespace varnolt::widgets {

namespace {

// ImGui calls this when the text outgrows the buffer. The string is resized to the new length, and
// ImGui is handed its buffer again, which may have moved.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

}  // namespace

bool input_text(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    flags |= ImGuiInputTextFlags_CallbackResize;
    // The size passed counts the string's terminator slot, so ImGui may fill the whole capacity
    // before it asks for a resize.
    if (hint)
        return ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1, flags, resize_string, &text);
    return ImGui::InputText(label, text.data(), text.capacity() + 1, flags, resize_string, &text);
}

bool input_password(const char* label, const char* hint, Secret& secret) {
    return secret_input(label, hint, secret, true);
}

}  // namespace varnolt::widgets
