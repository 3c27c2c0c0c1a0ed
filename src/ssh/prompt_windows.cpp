/*
 * Draws the authentication-prompt and unknown-host-key windows with Dear ImGui, one call per
 * frame; each call returns that frame's outcome, or pending. AuthPromptState::from copies a
 * session prompt and makes one empty answer per field. draw_auth_prompt_window edits those answers
 * in place through secret_input, and the caller acts on submit or cancel. The host-key window only
 * reads its question and reports accept or reject.
 */
#include "ssh/prompt_windows.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "base/secret_input.h"

namespace varnolt {

AuthPromptState AuthPromptState::from(const SessionEvent::AuthPrompt& prompt) {
    AuthPromptState state;
    state.title = prompt.title;
    state.fields = prompt.fields;
    // One answer per field, so the drawing loop can index answers by the same position as fields.
    state.answers.resize(prompt.fields.size());
    return state;
}

PromptOutcome draw_auth_prompt_window(AuthPromptState& prompt) {
    PromptOutcome outcome = PromptOutcome::pending;
    ImGui::Begin("Требуется ввод", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
    ImGui::TextUnformatted(prompt.title.c_str());
    ImGui::TextDisabled("%s", "Ответ будет отправлен на сервер. Не вводи сюда мастер-пароль программы.");
    ImGui::Dummy(ImVec2(0, 6));

    const bool enter = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
                       ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
    // Only fields that have an answer slot are drawn, so a state whose two vectors differ in size
    // is never read past either end.
    const std::size_t count = std::min(prompt.fields.size(), prompt.answers.size());
    // Whether the user is in another input (now or until this frame); then
    // the first one does not pull the focus back.
    bool other_input_focused = false;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Starts at 1 and rebuilds the IDs with the same PushID/GetID sequence the drawing loop uses.
    // They therefore match the inputs of fields 1 onward before those are drawn this frame, which
    // lets focus on a later field be seen before the first field is drawn.
    for (std::size_t i = 1; i < count; ++i) {
        ImGui::PushID(static_cast<int>(i));
        const ImGuiID id = ImGui::GetID("##answer");
        ImGui::PopID();
        other_input_focused = other_input_focused || g.ActiveId == id || g.ActiveIdPreviousFrame == id;
    }
    for (std::size_t i = 0; i < count; ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::TextUnformatted(prompt.fields[i].label.c_str());
        secret_input("##answer", nullptr, prompt.answers[i], prompt.fields[i].hidden);
        const bool active = ImGui::IsItemActive(), lost = ImGui::IsItemDeactivated();
        // Pressing Enter deactivates the focused input. So an input that loses activity in a frame
        // where Enter was pressed means the user submitted from that field, whichever field it is.
        if (lost && enter) outcome = PromptOutcome::submit;
        // Typing can start at once: the first input asks for the focus
        // whenever it neither has it nor just lost it.
        if (i == 0 && !active && !lost && !other_input_focused) ImGui::SetKeyboardFocusHere(-1);
        ImGui::PopID();
    }

    ImGui::Dummy(ImVec2(0, 6));
    if (ImGui::Button("OK")) outcome = PromptOutcome::submit;
    ImGui::SameLine();
    if (ImGui::Button("Отмена")) outcome = PromptOutcome::cancel;
    ImGui::End();
    return outcome;
}

HostKeyDecision draw_host_key_window(const HostKeyQuestionData& question) {
    HostKeyDecision decision = HostKeyDecision::pending;
    ImGui::Begin("Неизвестный хост", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
    const std::string first = "Первое подключение к " + question.host + ":" + std::to_string(question.port) + ".";
    ImGui::TextUnformatted(first.c_str());
    ImGui::TextUnformatted("Подлинность хоста не подтверждена. Сверь отпечаток ключа с известным тебе значением:");
    ImGui::Dummy(ImVec2(0, 4));
    const std::string type = question.key_type + ":";
    ImGui::TextUnformatted(type.c_str());
    ImGui::TextUnformatted(question.fingerprint.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted("Если принять, ключ будет записан в файл known_hosts рядом с программой.");
    if (ImGui::Button("Принять и запомнить")) decision = HostKeyDecision::accept;
    ImGui::SameLine();
    if (ImGui::Button("Отклонить")) decision = HostKeyDecision::reject;
    ImGui::End();
    return decision;
}

}  // namespace varnolt
