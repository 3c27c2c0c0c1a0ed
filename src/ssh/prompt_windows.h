// The two windows a session tab shows for its questions: "Требуется ввод"
// (an authentication prompt) and "Неизвестный хост" (an unknown server key).
// Each is drawn once per frame by the frame loop while its question is
// pending and returns the user's decision of that frame, if any.
#pragma once

#include <string>
#include <vector>

#include "base/secret.h"
#include "ssh/session.h"

namespace varnolt {

// A pending prompt with the answers being typed (one per field).
struct AuthPromptState {
    std::string title;
    std::vector<PromptField> fields;
    std::vector<Secret> answers;

    static AuthPromptState from(const SessionEvent::AuthPrompt& prompt);
};

enum class PromptOutcome { pending, submit, cancel };

// On `submit` the caller sends the answers, on `cancel` none; either way it
// drops the state in the same frame.
PromptOutcome draw_auth_prompt_window(AuthPromptState& prompt);

enum class HostKeyDecision { pending, accept, reject };

HostKeyDecision draw_host_key_window(const HostKeyQuestionData& question);

}  // namespace varnolt
