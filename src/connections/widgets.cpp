#include "connections/widgets.h"

#include <cstring>

namespace varnolt::widgets {

namespace {

int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = s->data();
    }
    return 0;
}

int resize_secret(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<Secret*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufSize));
        data->Buf = s->data();
    }
    return 0;
}

}  // namespace

bool input_text(const char* label, const char* hint, std::string& text, ImGuiInputTextFlags flags) {
    flags |= ImGuiInputTextFlags_CallbackResize;
    if (hint)
        return ImGui::InputTextWithHint(label, hint, text.data(), text.capacity() + 1, flags, resize_string, &text);
    return ImGui::InputText(label, text.data(), text.capacity() + 1, flags, resize_string, &text);
}

bool input_password(const char* label, const char* hint, Secret& secret) {
    constexpr std::size_t kMinBuffer = 128;
    Secret buf;
    buf.resize(std::max(kMinBuffer, secret.size() + 1));
    if (!secret.empty()) std::memcpy(buf.data(), secret.data(), secret.size());
    const bool changed = ImGui::InputTextWithHint(label, hint, buf.data(), buf.size(),
                                                  ImGuiInputTextFlags_Password | ImGuiInputTextFlags_CallbackResize,
                                                  resize_secret, &buf);
    if (changed) secret.assign(std::string_view(buf.c_str()));
    return changed;
}

}  // namespace varnolt::widgets
