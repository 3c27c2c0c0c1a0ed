// Server texts in prompts: trimmed, and cut at a character boundary so a
// hostile server cannot flood the prompt window.
#include <gtest/gtest.h>

#include "ssh/auth.h"

namespace varnolt::ssh {
namespace {

TEST(PromptText, TrimmedAndCapped) {
    EXPECT_EQ(prompt_text("  Password: \r\n"), "Password:");
    EXPECT_EQ(prompt_text(" \t\n"), "");
    EXPECT_EQ(prompt_text(std::string(kMaxPromptText * 50, 'x')), std::string(kMaxPromptText, 'x'));
    // Two-byte characters straddling the cut: no half character is left.
    std::string cyrillic;
    for (std::size_t i = 0; i < kMaxPromptText; ++i) cyrillic += "ж";
    const std::string cut = prompt_text("x" + cyrillic);
    EXPECT_EQ(cut.size(), kMaxPromptText - 1);
    EXPECT_EQ(cut, "x" + cyrillic.substr(0, kMaxPromptText - 2));
}

}  // namespace
}  // namespace varnolt::ssh
