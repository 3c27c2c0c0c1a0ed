// The transfer area at the bottom of the panel: the status text, one row per
// transfer (a running or queued one with its "✖"), and the button that
// clears finished rows or hides the text. Texts from the server or the disk
// are drawn escaped and cut to a few lines, whole in their tooltip.
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "sftp_ui/panel.h"

namespace varnolt::sftp_ui {
namespace {

constexpr ImU32 kErrorColor = IM_COL32(255, 128, 128, 255);
// A finished row or the status text shows at most this many lines.
constexpr float kMostLines = 3.0f;

float measure(std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; }

// `text` wrapped, cut to about kMostLines lines; the whole in a tooltip
// when cut.
void wrapped(const std::string& raw, ImU32 color) {
    const std::string text = display_text(raw);
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Wrapping breaks at blanks, so a line holds a little less than the width.
    const std::string shown = fit_text(text, width * kMostLines * 0.85f, measure);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (shown.size() != text.size() && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

// The name line of an active transfer: its label cut to one line, and its
// "✖" at the right edge.
void active_head(const Transfer& t, PanelOutcome& o) {
    const float button = ImGui::GetFrameHeight();
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - button - ImGui::GetStyle().ItemSpacing.x);
    std::string label = display_text(t.label.empty() ? "(без имени)" : t.label);
    if (t.state == Transfer::State::Queued) label += " — подготовка";
    const std::string shown = fit_text(label, width, measure);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    if (shown.size() != label.size() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", label.c_str());
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - button);
    ImGui::BeginDisabled(t.cancel_requested);
    if (ImGui::Button("✖", ImVec2(button, 0))) o.cancels.push_back(t.id);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", t.cancel_requested ? "Отмена..." : "Отменить");
}

}  // namespace

void draw_transfers(const SftpPanel& panel, PanelOutcome& o, float height) {
    if (panel.transfers.empty() && panel.status.empty()) return;
    ImGui::BeginChild("sftp_transfers", ImVec2(0, height), true);
    if (!panel.status.empty()) wrapped(panel.status, kErrorColor);
    bool finished = false;
    for (const Transfer& t : panel.transfers) {
        ImGui::PushID(static_cast<int>(t.id & 0x7fffffff));
        switch (t.state) {
            case Transfer::State::Queued:
                active_head(t, o);
                break;
            case Transfer::State::Running: {
                active_head(t, o);
                const float fill = t.total == 0 ? 0.0f
                                                : std::min(1.0f, static_cast<float>(static_cast<double>(t.done) /
                                                                                    static_cast<double>(t.total)));
                const std::string text = size_text(t.done) + " / " + size_text(t.total);
                ImGui::ProgressBar(fill, ImVec2(-FLT_MIN, 0), text.c_str());
                if (const std::string rate = rate_text(t); !rate.empty()) ImGui::TextDisabled("%s", rate.c_str());
                break;
            }
            case Transfer::State::Succeeded:
                finished = true;
                wrapped(finished_line(t), ImGui::GetColorU32(ImGuiCol_Text));
                break;
            case Transfer::State::Failed:
                finished = true;
                wrapped(finished_line(t), kErrorColor);
                break;
            case Transfer::State::Cancelled:
                finished = true;
                wrapped(finished_line(t), ImGui::GetColorU32(ImGuiCol_TextDisabled));
                break;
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
