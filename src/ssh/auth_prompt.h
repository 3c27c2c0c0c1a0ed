// What a login prompt asks, and how keyboard-interactive texts from the
// server become one. Kept free of the session's headers so the prompt
// building can be exercised on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

struct PromptField {
    std::string label;
    bool hidden = false;  // shown as a password field
};

// What a prompt asks, without the reply path (answers come as Answers).
struct AuthPromptData {
    std::string title;
    std::vector<PromptField> fields;
};

}  // namespace varnolt

namespace varnolt::ssh {

// Prompt texts come from the server; beyond this they are cut (at a
// character boundary) so a hostile server cannot flood the window.
inline constexpr std::size_t kMaxPromptText = 1024;

// Trimmed of ASCII whitespace and cut to kMaxPromptText bytes.
std::string prompt_text(std::string_view server_text);

struct ServerPrompt {
    std::string_view text;
    bool echo = false;
};

// The prompt window for one keyboard-interactive round: the title
// "{target}", then each of the server's name and instruction texts that is
// not empty once trimmed, on lines of their own; one field per server
// prompt, hidden unless the server asked for echo.
AuthPromptData kbdint_prompt(std::string_view target, std::string_view name, std::string_view instruction,
                             const std::vector<ServerPrompt>& prompts);

}  // namespace varnolt::ssh
