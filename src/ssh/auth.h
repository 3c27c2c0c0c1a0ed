// Authentication of one hop, in a fixed order: private-key files, the SSH
// agent, the saved password, keyboard-interactive rounds, typed passwords.
// authenticate() (declared in hop.h) is the entry point; this header holds
// the limits and the texts' building blocks shared with the tests.
#pragma once

#include <string>
#include <string_view>

namespace varnolt::ssh {

inline constexpr int kPassphraseAttempts = 3;
inline constexpr int kKbdintResponses = 10;
inline constexpr int kPasswordAttempts = 3;
// Prompt texts come from the server; beyond this they are cut (at a
// character boundary) so a hostile server cannot flood the window.
inline constexpr std::size_t kMaxPromptText = 1024;

// Trimmed of ASCII whitespace and cut to kMaxPromptText bytes.
std::string prompt_text(std::string_view server_text);

}  // namespace varnolt::ssh
