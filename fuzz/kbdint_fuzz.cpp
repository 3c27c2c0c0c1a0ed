// Any bytes as one keyboard-interactive round from the server: its name,
// instruction and prompts as they reach our prompt window. Every text comes
// out trimmed, within kMaxPromptText bytes, and still UTF-8 when it came in
// as UTF-8 (a cut never splits a character).
//
// Input: NUL-separated texts; the first is the name, the second the
// instruction, each later one a prompt whose first byte's low bit asks for
// echo. libssh refuses a round of more than kMaxPrompts prompts before we
// see it, so past that count the NULs stay in the last prompt's text: an
// input of a few thousand NULs would otherwise spend its run building
// prompts that can never arrive.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ssh/auth_prompt.h"

namespace {

constexpr std::size_t kMaxPrompts = 256;  // libssh's KBDINT_MAX_PROMPT

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// What prompt_text must make of `in`: the text without the ASCII whitespace
// around it, or, past kMaxPromptText, its longest prefix that ends on a
// character boundary and leaves at most a partial character behind.
void check_text(std::string_view in, std::string_view out) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto b = in.find_first_not_of(kSpace);
    std::string_view trimmed =
        b == std::string_view::npos ? std::string_view() : in.substr(b, in.find_last_not_of(kSpace) - b + 1);
    if (trimmed.size() <= varnolt::ssh::kMaxPromptText) {
        if (out != trimmed) std::abort();
        return;
    }
    if (!trimmed.starts_with(out) || out.size() > varnolt::ssh::kMaxPromptText) std::abort();
    // Only a UTF-8 text promises a cut within one character of the limit; a
    // run of stray continuation bytes may back the cut off further.
    if (valid_utf8(in) && (!valid_utf8(out) || out.size() + 3 < varnolt::ssh::kMaxPromptText)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt::ssh;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> texts;
    for (;;) {
        auto nul = texts.size() < 2 + kMaxPrompts - 1 ? in.find('\0') : std::string_view::npos;
        texts.push_back(in.substr(0, nul));
        if (nul == std::string_view::npos) break;
        in.remove_prefix(nul + 1);
    }
    texts.resize(std::max<std::size_t>(texts.size(), 2));
    std::vector<ServerPrompt> prompts;
    prompts.reserve(texts.size() - 2);
    for (std::size_t i = 2; i < texts.size(); ++i)
        prompts.push_back({texts[i], !texts[i].empty() && (texts[i][0] & 1)});

    const auto prompt = kbdint_prompt("user@host", texts[0], texts[1], prompts);
    if (prompt.fields.size() != prompts.size()) std::abort();
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        check_text(prompts[i].text, prompt.fields[i].label);
        if (prompt.fields[i].hidden == prompts[i].echo) std::abort();
    }
    if (!prompt.title.starts_with("user@host")) std::abort();
    for (std::size_t i = 0; i < 2; ++i) check_text(texts[i], prompt_text(texts[i]));
    return 0;
}
