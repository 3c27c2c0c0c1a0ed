#include "base/secret_input.h"

#include <imgui_internal.h>

#include <cstring>

namespace varnolt {

namespace {

// The secret field whose text ImGui's edit state holds, and the frame it
// was last drawn in. ImGui keeps one edit state per context, so one owner
// is enough.
ImGuiID g_secret_owner = 0;
int g_secret_owner_frame = -1;

int resize_secret(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* secret = static_cast<Secret*>(data->UserData);
        secret->resize(static_cast<std::size_t>(data->BufTextLen));  // keeps room for the NUL
        data->Buf = secret->data();
    }
    return 0;
}

void wipe_edit_state(ImGuiInputTextState& st) {
    secure_wipe(st.TextW.Data, static_cast<std::size_t>(st.TextW.Capacity) * sizeof(ImWchar));
    secure_wipe(st.TextA.Data, static_cast<std::size_t>(st.TextA.Capacity));
    secure_wipe(st.InitialTextA.Data, static_cast<std::size_t>(st.InitialTextA.Capacity));
    // Deletions keep the deleted characters in the undo records, whatever
    // the undo flag says; the next activation starts a fresh state anyway.
    secure_wipe(&st.Stb, sizeof st.Stb);
    st.CurLenW = st.CurLenA = 0;
    st.TextAIsValid = false;
    st.ID = 0;
}

}  // namespace

bool secret_input(const char* label, const char* hint, Secret& secret, bool hidden, ImGuiInputTextFlags flags) {
    if (!secret.data()) secret.append({});  // a buffer for ImGui to write into
    flags |= ImGuiInputTextFlags_NoUndoRedo | ImGuiInputTextFlags_CallbackResize;
    if (hidden) flags |= ImGuiInputTextFlags_Password;
    const bool result =
        hint ? ImGui::InputTextWithHint(label, hint, secret.data(), secret.size() + 1, flags, resize_secret, &secret)
             : ImGui::InputText(label, secret.data(), secret.size() + 1, flags, resize_secret, &secret);
    // ImGui writes into the buffer in place; a shorter text leaves the old
    // length behind its terminating zero.
    secret.resize(std::strlen(secret.c_str()));
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID id = ImGui::GetItemID();
    if (g.InputTextState.ID == id) {
        g_secret_owner = id;
        g_secret_owner_frame = g.FrameCount;
    }
    if (ImGui::IsItemDeactivated()) forget_secret_input();
    return result;
}

void forget_secret_input() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g || g_secret_owner == 0) return;
    ImGuiInputTextState& st = g->InputTextState;
    if (st.ID == g_secret_owner) {
        if (g->ActiveId == st.ID) ImGui::ClearActiveID();
        wipe_edit_state(st);
    }
    g_secret_owner = 0;
}

void forget_secret_input_if_gone() {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g && g_secret_owner != 0 && g_secret_owner_frame != g->FrameCount) forget_secret_input();
}

}  // namespace varnolt
