// Selections of each kind and their text by xterm's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/core/terminal.h"

namespace varnolt::term {
namespace {

struct Case {
    const char* name;
    std::string input;  // fed to a 10 x 4 terminal
    SelectionKind kind;
    // The Side picks the half of the cell the pointer is on; "sides exclude the end cells" shows
    // that starting on a Right half or ending on a Left half leaves that cell out.
    Point start;
    Side start_side;
    Point end;
    Side end_side;
    std::string text;
};

// Each case gets a fresh 10-column terminal, so text wraps after column 9: "abcdefghijklm" fills
// row 0 with a..j and puts klm on row 1, and {0,5}..{1,2} then reads "fghijklm" with no newline at
// the soft wrap.
TEST(Selection, Text) {
    using K = SelectionKind;
    // Short names keep each table row on one line.
    const Side L = Side::Left, R = Side::Right;
    const std::vector<Case> cases = {
        {"simple forward", "hello you", K::Simple, {0, 0}, L, {0, 4}, R, "hello"},
        {"simple backward includes both cells", "hello you", K::Simple, {0, 4}, R, {0, 0}, L, "hello"},
        {"one cell", "hello", K::Simple, {0, 1}, L, {0, 1}, R, "e"},
        {"sides exclude the end cells", "hello", K::Simple, {0, 0}, R, {0, 4}, L, "ell"},
        {"soft wrap joins", "abcdefghijklm", K::Simple, {0, 5}, L, {1, 2}, R, "fghijklm"},
        {"hard line ends become newlines, blanks dropped", "ab\r\ncd", K::Simple, {0, 0}, L, {1, 9}, R, "ab\ncd"},
        {"empty lines kept", "ab\r\n\r\ncd", K::Simple, {0, 0}, L, {2, 1}, R, "ab\n\ncd"},
        {"wide character from its spacer", "a中b", K::Simple, {0, 2}, L, {0, 2}, R, "中"},
        {"combining marks kept", "e\xcc\x81t", K::Simple, {0, 0}, L, {0, 1}, R, "e\xcc\x81t"},
        {"word", "foo bar,baz", K::Semantic, {0, 5}, L, {0, 5}, L, "bar"},
        {"word across a soft wrap", "aaaaaaaaaabbb c", K::Semantic, {1, 1}, L, {1, 1}, L, "aaaaaaaaaabbb"},
        {"word to word", "one two three", K::Semantic, {0, 1}, L, {0, 5}, L, "one two"},
        {"separators: box line and colon", "a│b:c", K::Semantic, {0, 2}, L, {0, 2}, L, "b"},
        {"line", "one\r\ntwo", K::Lines, {1, 1}, L, {1, 1}, L, "two\n"},
        {"wrapped line is one line", "abcdefghijkl\r\nz", K::Lines, {0, 3}, L, {0, 3}, L, "abcdefghijkl\n"},
        {"lines upward", "one\r\ntwo\r\nsix", K::Lines, {2, 0}, L, {0, 2}, L, "one\ntwo\nsix\n"},
        {"block", "abcd\r\nefgh\r\nijkl", K::Block, {2, 2}, L, {0, 1}, L, "bc\nfg\njk"},
        {"block trims blanks per line", "ab\r\nefgh", K::Block, {0, 1}, L, {1, 3}, L, "b\nfgh"},
    };
    // The Semantic and Lines cases pass the same point twice, so the word or the line under it is
    // grown out of a single click.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(10, 4);
        t.feed(c.input);
        // Only start_selection fixes the anchor; the end comes from update_selection alone.
        t.start_selection(c.kind, c.start, c.start_side);
        t.update_selection(c.end, c.end_side);
        EXPECT_EQ(t.selection_text(), c.text);
    }
}

// A selection that covers no whole cell reports no range and empty text, not a one-cell selection.
TEST(Selection, EmptyAndCleared) {
    Terminal t(10, 4);
    t.feed("hello");
    EXPECT_EQ(t.selection_range(), std::nullopt);
    EXPECT_EQ(t.selection_text(), "");
    t.start_selection(SelectionKind::Simple, {0, 2}, Side::Right);
    t.update_selection({0, 2}, Side::Right);  // the right half of one cell: nothing
    EXPECT_EQ(t.selection_range(), std::nullopt);
    EXPECT_EQ(t.selection_text(), "");
    // From the right half of column 2 to the right half of column 3 covers column 3 alone, the
    // second 'l' of "hello".
    t.update_selection({0, 3}, Side::Right);
    EXPECT_EQ(t.selection_text(), "l");
    // Clearing drops the selection, so the cell selected a moment ago reads as unselected.
    t.clear_selection();
    EXPECT_FALSE(t.is_selected(0, 3));
}

// A Simple selection is a stream of text: from {0,7} to {2,2} it holds the rest of row 0, all of
// row 1 and row 2 up to column 2.
TEST(Selection, IsSelected) {
    Terminal t(10, 4);
    t.feed("aaaaaaaaaa\r\nbbbbbbbbbb\r\ncccccccccc");
    t.start_selection(SelectionKind::Simple, {0, 7}, Side::Left);
    t.update_selection({2, 2}, Side::Right);
    const std::vector<std::pair<Point, bool>> simple = {
        {{0, 6}, false}, {{0, 7}, true}, {{0, 9}, true},  {{1, 0}, true},
        {{1, 9}, true},  {{2, 2}, true}, {{2, 3}, false}, {{3, 0}, false},
    };
    for (auto [p, want] : simple) EXPECT_EQ(t.is_selected(p.line, p.col), want) << p.line << "," << p.col;

    // Starting a new selection replaces the old one; as a Block the same two points select the
    // rectangle of columns 2..7 on rows 0..2.
    t.start_selection(SelectionKind::Block, {0, 7}, Side::Left);
    t.update_selection({2, 2}, Side::Right);
    const std::vector<std::pair<Point, bool>> block = {
        {{0, 1}, false}, {{0, 2}, true}, {{1, 5}, true}, {{1, 8}, false}, {{2, 7}, true}, {{3, 4}, false},
    };
    for (auto [p, want] : block) EXPECT_EQ(t.is_selected(p.line, p.col), want) << p.line << "," << p.col;
    // The range is normalised: whatever corners the points gave, first is the top-left {0,2} and
    // last the bottom-right {2,7}.
    auto r = t.selection_range();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->block);
    EXPECT_EQ(r->first, (Point{0, 2}));
    EXPECT_EQ(r->last, (Point{2, 7}));
}

// On 3 rows, "x", "y" and "z" scroll twice, moving "second" from row 1 to row -1; negative lines
// address the scroll-back.
TEST(Selection, FollowsItsTextWhileOutputScrolls) {
    Terminal t(10, 3);
    t.feed("first\r\nsecond\r\n");
    t.start_selection(SelectionKind::Simple, {1, 0}, Side::Left);
    t.update_selection({1, 5}, Side::Right);
    t.feed("x\r\ny\r\nz");  // "second" moves two lines up, into the scroll-back
    EXPECT_EQ(t.selection_text(), "second");
    // is_selected takes the current coordinates, so row 1 (now "y") is no longer selected.
    EXPECT_TRUE(t.is_selected(-1, 0));
    EXPECT_FALSE(t.is_selected(1, 0));
    auto r = t.selection_range();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, (Point{-1, 0}));
    // Extending it uses the current coordinates.
    t.update_selection({1, 0}, Side::Right);
    // The new end {1,0} is the "y" row, so the text runs from "second" through "x" to "y".
    EXPECT_EQ(t.selection_text(), "second\nx\ny");
    // A resize or a switch of screens drops it.
    t.resize(12, 3);
    // No range is reported after the resize.
    EXPECT_EQ(t.selection_range(), std::nullopt);
}

// On 2 rows, "one" and "two" are at lines -2 and -1, "three" at 0; a Lines selection from -2 to 0
// yields three whole lines, each ending in a newline.
TEST(Selection, ReachingIntoTheScrollBack) {
    Terminal t(10, 2);
    t.feed("one\r\ntwo\r\nthree\r\nfour");
    t.start_selection(SelectionKind::Lines, {-2, 0}, Side::Left);
    t.update_selection({0, 0}, Side::Left);
    EXPECT_EQ(t.selection_text(), "one\ntwo\nthree\n");
    // Switching to the alternate screen drops the selection, so its text is empty.
    t.feed("\x1b[?1049h");
    EXPECT_EQ(t.selection_text(), "");
}

}  // namespace
}  // namespace varnolt::term
