// Authentication of one hop, in a fixed order: private-key files, the SSH
// agent, the saved password, keyboard-interactive rounds, typed passwords.
// authenticate() (declared in hop.h) is the entry point; this header holds
// the limits and the texts' building blocks shared with the tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ssh/auth_prompt.h"
#include "ssh/session.h"

namespace varnolt::ssh {

inline constexpr int kPassphraseAttempts = 3;
inline constexpr int kKbdintResponses = 10;
inline constexpr int kPasswordAttempts = 3;

}  // namespace varnolt::ssh
