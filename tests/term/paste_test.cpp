/*
 * Tests the paste helpers: filtering pasted text, deciding when a paste needs confirmation,
 * counting its lines, wrapping it in bracketed-paste markers, building a cut preview, and
 * stripping controls from notice text.
 */
#include "term/paste.h"

#include <gtest/gtest.h>

namespace varnolt::term {
namespace {

TEST(Paste, FilterKeepsTextAndLineBreaksOnly) {
    struct Case {
        std::string in, want;
    };
    // The filter keeps tab, CR and LF but drops ESC, NUL, BEL, BS, DEL and C1 controls such as
    // 0x9B. This is why an embedded end-of-paste marker loses its ESC and cannot end bracketed
    // mode early.
    const Case cases[] = {
        {"ls -l\n", "ls -l\n"},
        {"a\tb\r\nc", "a\tb\r\nc"},
        {"x\x1b[201~rm -rf /\n", "x[201~rm -rf /\n"},
        {std::string("a\0b", 3), "ab"},
        {"\x07\x08\x7f", ""},
        {"\xc2\x9b"
         "1m",
         "1m"},  // C1 CSI
        {"привет│", "привет│"},
        {"\xff"
         "a",
         "\xef\xbf\xbd"
         "a"},  // invalid UTF-8 becomes U+FFFD
    };
    for (const Case& c : cases) EXPECT_EQ(filter_paste(c.in), c.want) << c.in;
}

TEST(Paste, ConfirmationRule) {
    struct Case {
        std::string text;
        bool bracketed, want;
    };
    // Unbracketed text needs confirmation at any line break, a trailing newline or a lone CR
    // included. Bracketed text needs it only when a break is followed by more text, so trailing CR
    // LFs alone pass.
    const Case cases[] = {
        {"one line", false, false},        {"one line\n", false, true}, {"one line\n", true, false},
        {"one line\r\n\r\n", true, false}, {"two\nlines", true, true},  {"lone\rcr", false, true},
        {"lone\rcr", true, true},
    };
    for (const Case& c : cases) EXPECT_EQ(paste_needs_confirmation(c.text, c.bracketed), c.want) << c.text;
}

TEST(Paste, LineCount) {
    struct Case {
        std::string text;
        std::size_t want;
    };
    // A trailing break does not start a new line, so "a\n" counts 1 and "\n\n" counts 2. Empty
    // text still counts as one line, and a lone CR is not a break.
    const Case cases[] = {{"", 1},           {"a", 1},    {"a\n", 1},  {"a\nb", 2},
                          {"a\r\nb\r\n", 2}, {"a\rb", 1}, {"\n\n", 2}, {"a\n\nb", 3}};
    for (const Case& c : cases) EXPECT_EQ(count_paste_lines(c.text), c.want) << c.text;
}

TEST(Paste, BracketedWrapping) {
    EXPECT_EQ(wrap_paste("ls\n", true), "\x1b[200~ls\n\x1b[201~");
    EXPECT_EQ(wrap_paste("ls\n", false), "ls\n");
}

TEST(Paste, PreviewCutsLinesAndCount) {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "line " + std::to_string(i) + "\r\n";
    const auto preview = paste_preview(text);
    ASSERT_EQ(preview.size(), 20u);
    EXPECT_EQ(preview[0], "line 0");
    EXPECT_EQ(preview[19], "line 19");
    EXPECT_EQ(count_paste_lines(text), 25u);

    // 119 ASCII bytes plus ж make 120 characters but 121 bytes: the preview keeps ж whole and then
    // marks the cut with an ellipsis.
    const std::string long_line = std::string(119, 'a') + "жzz";
    const auto cut = paste_preview(long_line + "\nb");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0], std::string(119, 'a') + "ж…");
    EXPECT_EQ(cut[1], "b");
}

// ESC, CR, LF and the C1 next-line character U+0085 are removed, while the printable bytes of the
// escape sequence remain.
TEST(Paste, NoticeTextLosesControls) { EXPECT_EQ(strip_controls("a\x1b[31mb\r\nc\xc2\x85"), "a[31mbc"); }

}  // namespace
}  // namespace varnolt::term
