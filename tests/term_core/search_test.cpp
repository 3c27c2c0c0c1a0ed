// Search in the screen and the scroll-back: what it finds, that the matches
// kept up to date after output are the ones a fresh search would find, and
// moving between them.
#include "term/core/search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace varnolt::term {
namespace {

// A match in grid coordinates: first line, first column, last line, last column.
struct At {
    int first_line, first_col, last_line, last_col;
    bool operator==(const At&) const = default;
};

void PrintTo(const At& a, std::ostream* os) {
    *os << "(" << a.first_line << "," << a.first_col << ")-(" << a.last_line << "," << a.last_col << ")";
}

std::vector<At> grid_matches(const Search& s, const Terminal& t) {
    const int64_t line0 = t.first_absolute_line() + t.history_size();
    std::vector<At> out;
    for (const SearchMatch& m : s.matches())
        out.push_back({int(m.first_line - line0), m.first_col, int(m.last_line - line0), m.last_col});
    return out;
}

std::u32string u32(const char* utf8) {
    std::u32string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p;) {
        const int len = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
        char32_t c = len == 1 ? *p : *p & (0x7F >> len);
        for (int k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
        out.push_back(c);
        p += len;
    }
    return out;
}

TEST(Search, Finds) {
    struct Case {
        const char* name;
        std::string output;
        const char* query;
        bool match_case;
        std::vector<At> found;
    };
    const Case cases[] = {
        {"every occurrence", "hello world", "o", false, {{0, 4, 0, 4}, {0, 7, 0, 7}}},
        {"folded case in any script, across a soft wrap",
         "Привет ПРИВЕТ",
         "привет",
         false,
         {{0, 0, 0, 5}, {0, 7, 1, 2}}},
        {"case kept", "Привет ПРИВЕТ", "Привет", true, {{0, 0, 0, 5}}},
        {"full folding: ß finds SS", "STRASSE", "straße", false, {{0, 0, 0, 6}}},
        {"a cell that folds to two letters is one match", "ßs", "s", false, {{0, 0, 0, 0}, {0, 1, 0, 1}}},
        {"never across a hard line end", "abc\r\ndef", "cd", false, {}},
        {"a wide character covers both its cells", "a中b", "中B", false, {{0, 1, 0, 3}}},
        {"spaces between words match", "a b", "a b", false, {{0, 0, 0, 2}}},
        {"blanks after the text do not", "a b", "b ", false, {}},
        {"matches do not overlap", "aaaa", "aa", false, {{0, 0, 0, 1}, {0, 2, 0, 3}}},
        {"a combining mark stays with its letter", "e\xcc\x81x", "x", false, {{0, 1, 0, 1}}},
        {"in the scroll-back", "one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix", "ONE", false, {{-2, 0, -2, 2}}},
        {"an empty query finds nothing", "abc", "", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(10, 4);
        t.feed(c.output);
        Search s;
        s.set_query(u32(c.query), c.match_case);
        s.update(t);
        EXPECT_EQ(grid_matches(s, t), c.found);
    }
}

// After any output, the matches kept up to date step by step are exactly
// the ones a search from scratch finds: new lines are searched, lines that
// left the scroll-back take their matches along, rewritten rows are searched
// again, and resizes and cleared scroll-backs start over.
TEST(Search, KeptUpToDateAsAFreshSearchWouldFind) {
    const char* queries[] = {"ab", "b a", "abcabcabcabcab", "中a"};
    for (const char* query : queries) {
        SCOPED_TRACE(query);
        std::mt19937 rng(7);
        const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        Terminal t(12, 5, nullptr, 8);
        Search kept;
        kept.set_query(u32(query), false);
        for (int step = 0; step < 400; ++step) {
            std::string chunk;
            for (int k = 1 + pick(6); k > 0; --k) {
                switch (pick(12)) {
                    case 0:
                        chunk += "\r\n";
                        break;
                    case 1:
                        chunk += "\x1b[" + std::to_string(1 + pick(5)) + ";" + std::to_string(1 + pick(12)) + "H";
                        break;
                    case 2:
                        chunk += pick(2) ? "\x1b[K" : "\x1b[2J";
                        break;
                    case 3:
                        chunk += "中";
                        break;
                    case 4:
                        if (pick(10) == 0) chunk += pick(2) ? "\x1b[?1049h" : "\x1b[?1049l";
                        if (pick(20) == 0) chunk += "\x1b[3J";
                        break;
                    default:
                        for (int n = 1 + pick(8); n > 0; --n) chunk += "abc  AB"[pick(7)];
                        break;
                }
            }
            t.feed(chunk);
            if (pick(40) == 0) t.resize(8 + pick(10), 3 + pick(4));
            kept.update(t);
            Search fresh;
            fresh.set_query(u32(query), false);
            fresh.update(t);
            ASSERT_EQ(grid_matches(kept, t), grid_matches(fresh, t)) << "step " << step;
        }
    }
}

TEST(Search, MovingBetweenMatches) {
    Terminal t(10, 4, nullptr, 6);
    t.feed("x0\r\nx1\r\nx2\r\nx3\r\nx4\r\nx5");
    Search s;
    s.set_query(U"x", false);
    s.update(t);
    ASSERT_EQ(s.matches().size(), 6u);
    EXPECT_EQ(s.current(), -1);
    // Up from the bottom line: the last match at or above it.
    const int64_t line0 = t.first_absolute_line() + t.history_size();
    s.select_from(line0 + 3);
    EXPECT_EQ(s.current(), 5);
    s.previous();
    EXPECT_EQ(s.current(), 4);
    s.next();
    s.next();
    EXPECT_EQ(s.current(), 0);  // wrapped around
    s.previous();
    EXPECT_EQ(s.current(), 5);
    s.select_from(line0 - 100);
    EXPECT_EQ(s.current(), 0);  // nothing above: the first

    // The current match stays on its text while output scrolls it.
    s.select_from(line0 + 2);  // "x4"
    const SearchMatch x4 = s.matches()[s.current()];
    t.feed("\r\nx6\r\nx7");
    s.update(t);
    EXPECT_EQ(s.matches()[s.current()], x4);
    // Once its line leaves the scroll-back, the next match is current.
    t.feed("\r\na\r\na\r\na\r\na\r\na\r\na\r\na\r\na\r\na");
    s.update(t);
    ASSERT_FALSE(s.matches().empty());
    EXPECT_EQ(s.current(), 0);
    EXPECT_GT(s.matches()[0].first_line, x4.first_line);
}

TEST(Search, Folding) {
    EXPECT_EQ(Search::fold(U"ПРИВЕТ Straße ΣΑΣ"), U"привет strasse σασ");
    EXPECT_EQ(Search::fold(U"\U0001F600 中"), U"\U0001F600 中");
}

}  // namespace
}  // namespace varnolt::term
