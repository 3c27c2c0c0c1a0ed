// The transfer area at the bottom of the panel: the status text, one row per
// transfer, and the button that clears finished rows or hides the text.
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "sftp_ui/panel.h"

namespace varnolt::sftp_ui {
namespace {

constexpr ImU32 kErrorColor = IM_COL32(255, 128, 128, 255);

}  // namespace

void draw_transfers(const SftpPanel& panel, PanelOutcome& o, float height) {
    if (panel.transfers.empty() && panel.status.empty()) return;
    ImGui::BeginChild("sftp_transfers", ImVec2(0, height), true);
    if (!panel.status.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, kErrorColor);
        ImGui::TextWrapped("%s", panel.status.c_str());
        ImGui::PopStyleColor();
    }
    bool finished = false;
    for (const Transfer& t : panel.transfers) {
        ImGui::PushID(static_cast<int>(t.id & 0x7fffffff));
        switch (t.state) {
            case Transfer::State::Running: {
                ImGui::TextUnformatted(t.label.c_str());
                const float fill = t.total == 0 ? 0.0f
                                                : std::min(1.0f, static_cast<float>(static_cast<double>(t.done) /
                                                                                    static_cast<double>(t.total)));
                const std::string text = size_text(t.done) + " / " + size_text(t.total);
                ImGui::ProgressBar(fill, ImVec2(-FLT_MIN, 0), text.c_str());
                break;
            }
            case Transfer::State::Succeeded: {
                finished = true;
                const std::string line = "✔ " + t.label + ": " + t.message;
                ImGui::TextWrapped("%s", line.c_str());
                break;
            }
            case Transfer::State::Failed: {
                finished = true;
                const std::string line = "✖ " + t.label + ": " + t.message;
                ImGui::PushStyleColor(ImGuiCol_Text, kErrorColor);
                ImGui::TextWrapped("%s", line.c_str());
                ImGui::PopStyleColor();
                break;
            }
        }
        ImGui::PopID();
    }
    if (finished) {
        if (ImGui::Button("Очистить завершённые")) o.clear_finished = true;
    } else if (!panel.status.empty()) {
        if (ImGui::Button("Скрыть")) o.hide_status = true;
    }
    ImGui::EndChild();
}

}  // namespace varnolt::sftp_ui
