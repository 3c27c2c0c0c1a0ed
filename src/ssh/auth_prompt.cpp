/*
 * Cleans keyboard-interactive texts sent by the server and assembles them into a prompt: a title
 * plus one field per server prompt.
 */
#include "ssh/auth_prompt.h"

namespace varnolt::ssh {

std::string prompt_text(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    s = s.substr(b, s.find_last_not_of(kSpace) - b + 1);
    // When cutting, back off UTF-8 continuation bytes (10xxxxxx) so the cut lands on a character
    // start; e.g. a two-byte character straddling byte 1024 is dropped whole.
    if (s.size() > kMaxPromptText) {
        std::size_t cut = kMaxPromptText;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut);
    }
    return std::string(s);
}

AuthPromptData kbdint_prompt(std::string_view target, std::string_view name, std::string_view instruction,
                             const std::vector<ServerPrompt>& prompts) {
    AuthPromptData prompt{std::string(target), {}};
    for (std::string_view text : {name, instruction}) {
        std::string line = prompt_text(text);
        // Each non-empty text gets its own line under the target, e.g. "target\nInstructions".
        if (!line.empty()) prompt.title += "\n" + line;
    }
    for (const auto& p : prompts) prompt.fields.push_back({prompt_text(p.text), !p.echo});
    return prompt;
}

}  // namespace varnolt::ssh
