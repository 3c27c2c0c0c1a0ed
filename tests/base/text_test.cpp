// trim, the UTF-8 encoder and the UTF-8 check.
#include "base/text.h"

#include <gtest/gtest.h>

namespace varnolt {
namespace {

TEST(Text, TrimRemovesAsciiWhiteSpaceAtBothEndsOnly) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},         {" \t\r\n\f\v", ""},
        {"  gw ", "gw"},  {"\tjump host\n", "jump host"},
        {"a  b", "a  b"}, {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is part of the name
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << '"' << c.in << '"';
}

TEST(Text, EncoderWritesEveryLengthAndReplacesWhatIsNoCharacter) {
    const struct {
        char32_t c;
        std::string_view utf8;
    } cases[] = {
        {U'A', "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {U'ж', "ж"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {U'€', "€"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {U'🔑', "🔑"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0xD800, "\xef\xbf\xbd"},  // a surrogate is no character
        {0x110000, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        std::string out = "<";
        append_utf8(out, c.c);
        EXPECT_EQ(out, "<" + std::string(c.utf8)) << std::hex << static_cast<unsigned>(c.c);
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

TEST(Text, ValidPrefixStopsAtTheFirstBadSequence) {
    const struct {
        std::string_view bytes;
        std::size_t valid;
    } cases[] = {
        {"", 0},
        {"пароль 🔑", std::string_view("пароль 🔑").size()},
        {"ok\xd0", 2},                 // cut in the middle of a letter
        {"ab\xff", 2},                 // never a lead byte
        {"a\x80", 1},                  // a lone continuation byte
        {"\xc0\xaf", 0},               // overlong "/"
        {"x\xe0\x80\xaf", 1},          // overlong in three bytes
        {"\xed\xa0\x80", 0},           // a surrogate
        {"\xf4\x90\x80\x80", 0},       // past U+10FFFF
        {"\xf0\x9f\x94", 0},           // four bytes announced, three given
        {"\xe2\x82\xac\xe2(\xac", 3},  // a bad continuation after a good euro sign
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid == c.bytes.size());
    }
}

}  // namespace
}  // namespace varnolt
