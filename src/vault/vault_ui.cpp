/*
 * Draws the vault's screens with Dear ImGui, once per frame: the full-window unlock screen with
 * its two-click reset, and the enable dialog, whose presence is the optional in VaultState. Each
 * draw function runs the matching flow or Vault call when its button is pressed, writes the status
 * or error text, and returns an outcome for the caller to act on. Error text stays in VaultState
 * between frames until a later success or reset clears it.
 */
#include "vault/vault_ui.h"

#include <imgui.h>

#include "base/secret_input.h"

namespace varnolt {

namespace {

const ImU32 kErrorColour = IM_COL32(255, 128, 128, 255);

void error_text(const std::string& text) {
    // An empty error draws nothing, so no blank wrapped line shows before a first attempt.
    if (text.empty()) return;
    ImGui::PushStyleColor(ImGuiCol_Text, kErrorColour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

}  // namespace

void open_enable_dialog(VaultState& s) { s.enable_dialog.emplace(); }

std::string disable_status(const Status& r) {
    return r ? "Мастер-пароль отключён, пароли защищены через DPAPI" : "Не удалось отключить: " + r.error().chain();
}

std::string reset_status(const Status& r) {
    return r ? "Мастер-пароль сброшен, сохранённые пароли удалены" : "Сброс не удался: " + r.error().chain();
}

UnlockOutcome draw_unlock_screen(VaultState& s, Folder& tree, std::string& status) {
    UnlockOutcome outcome = UnlockOutcome::None;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::Begin("##unlock", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Pushes the prompt down to about a third of the free height.
    ImGui::Dummy(ImVec2(0, ImGui::GetContentRegionAvail().y * 0.3f));
    ImGui::TextUnformatted("Мастер-пароль");
    ImGui::Dummy(ImVec2(0, 8));

    // Focus returns to the field whenever nothing else is being used, so
    // typing works at once and after every attempt.
    if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 20);
    const bool entered = secret_input("##master", nullptr, s.unlock_input, true, ImGuiInputTextFlags_EnterReturnsTrue);
    const bool clicked = ImGui::Button("Разблокировать");
    if (entered || clicked) {
        // unlock() releases the input itself, whatever the result.
        auto r = s.vault.unlock(s.unlock_input);
        forget_secret_input();
        if (r) {
            // The status line keeps what the start reported (a connections.toml
            // that failed to load): it was hidden behind this screen.
            s.unlock_error.clear();
            outcome = UnlockOutcome::Unlocked;
        } else {
            s.unlock_error = r.error().chain();
            outcome = UnlockOutcome::Failed;
        }
    }
    error_text(s.unlock_error);
    ImGui::Dummy(ImVec2(0, 24));

    // The text after ### is the widget ID, so both labels name one button and the second click
    // lands on the same widget.
    const char* reset_label = s.reset_armed ? "Точно удалить все сохранённые пароли? Нажми ещё раз###reset"
                                            : "Забыл мастер-пароль (удалить сохранённые пароли)###reset";
    // Ignored in a frame where an unlock attempt already set the outcome. The first click only
    // arms; a later click runs the reset and clears the input and error.
    if (ImGui::Button(reset_label) && outcome == UnlockOutcome::None) {
        if (s.reset_armed) {
            status = reset_status(reset_master_password(s.vault, tree, s.files));
            s.reset_armed = false;
            s.unlock_input.release();
            s.unlock_error.clear();
            outcome = UnlockOutcome::Reset;
        } else {
            s.reset_armed = true;
            outcome = UnlockOutcome::ResetArmed;
        }
    }
    ImGui::End();
    return outcome;
}

EnableOutcome draw_enable_dialog(VaultState& s, Folder& tree, std::string& status) {
    // No dialog means Closed, every frame until open_enable_dialog() creates one.
    if (!s.enable_dialog) return EnableOutcome::Closed;
    EnableDialog& d = *s.enable_dialog;
    EnableOutcome outcome = EnableOutcome::None;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::Begin("Включить мастер-пароль", nullptr,
                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 24);
    ImGui::TextUnformatted(
        "Мастер-пароль нельзя восстановить. Если забыть его, сохранённые пароли придётся вводить заново.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted("Мастер-пароль (минимум 10 символов)");
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 20);
    secret_input("##password", nullptr, d.password, true);
    ImGui::TextUnformatted("Ещё раз");
    ImGui::SetNextItemWidth(ImGui::GetFontSize() * 20);
    secret_input("##repeat", nullptr, d.repeat, true);
    error_text(d.error);
    if (ImGui::Button("Включить")) {
        // On failure the dialog stays open with its fields kept, so the user can correct them and
        // try again.
        auto r = enable_master_password(s.vault, tree, s.files, d.password, d.repeat, s.enable_cost);
        if (r) {
            status = kEnabledStatus;
            outcome = EnableOutcome::Enabled;
        } else {
            d.error = r.error().chain();
            outcome = EnableOutcome::Failed;
        }
    }
    ImGui::SameLine();
    // A cancel in the same frame as a press of the enable button is ignored, so that outcome is
    // not overwritten.
    if (ImGui::Button("Отмена") && outcome == EnableOutcome::None) outcome = EnableOutcome::Cancelled;
    ImGui::End();
    // Failed keeps the dialog and its error; only success or cancel closes it.
    if (outcome == EnableOutcome::Enabled || outcome == EnableOutcome::Cancelled) {
        s.enable_dialog.reset();  // the Secrets wipe themselves
        forget_secret_input();
    }
    return outcome;
}

}  // namespace varnolt
