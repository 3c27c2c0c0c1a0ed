// Authentication of one hop, in a fixed order: private-key files, the SSH
// agent, the saved password, keyboard-interactive rounds, typed passwords.
// authenticate() (declared in hop.h) is the entry point; this header holds
// the limits and the texts' building blocks shared with the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ssh/session.h"

namespace varnolt::ssh {

inline constexpr int kPassphraseAttempts = 3;
inline constexpr int kKbdintResponses = 10;
inline constexpr int kPasswordAttempts = 3;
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
