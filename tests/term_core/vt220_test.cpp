// What a host that was told "VT220" (DA1) relies on: character sets and
// shifts, the reports, double-size lines, the column switch, newline mode,
// selective erase and the smaller editing functions. Every case is also fed
// split at each byte and byte by byte, and must leave the same screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"
#include "term/core/terminal.h"

namespace varnolt::term {
namespace {

using testing::screen;

// Everything a case looks at after its input.
struct Outcome {
    // Screen text as testing::screen renders it, one string per row of the 10 x 4 terminal.
    std::vector<std::string> rows;
    // Where the cursor ended, zero-based line and column. For example, {0, 3} means the cursor is
    // on the top row after three cells.
    Point cursor;
    // The size of each visible row, from row 0 to rows()-1, as line_size reports it.
    std::vector<LineSize> sizes;
    // Every reply the terminal queued, kept in the order the chunks produced them.
    std::vector<std::string> replies;
    // The defaulted comparison covers all four members. A split whose replies or line sizes differ
    // therefore fails, even when the text and cursor match.
    bool operator==(const Outcome&) const = default;
};

// GoogleTest finds this printer by argument-dependent lookup and uses it to show an Outcome in
// failure messages.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "rows {";
    // Each row is quoted, so trailing or empty text stays visible in the output.
    for (const auto& r : o.rows) *os << " '" << r << "'";
    *os << " } cursor " << o.cursor.line << "," << o.cursor.col << " sizes {";
    // The sizes are printed as their underlying integers.
    for (LineSize s : o.sizes) *os << " " << int(s);
    *os << " } replies {";
    // Replies hold escape sequences, so their bytes are made printable below.
    for (const auto& r : o.replies) {
        *os << " '";
        for (unsigned char c : r) {
            // Bytes below 0x20 are shown in caret notation. ESC is 0x1b, and '@' + 0x1b gives '[',
            // so it prints as ^[.
            if (c < 0x20)
                *os << "^" << char('@' + c);
            else
                *os << c;
        }
        *os << "'";
    }
    *os << " }";
}

// Feeds the chunks in order to a fresh 10-column, 4-row terminal and returns what the test checks.
Outcome run(const std::vector<std::string>& chunks) {
    // The columns come first: the 10 x 4 comment and the 10-column, 5-cell double-width check
    // below both rely on this order.
    Terminal t(10, 4);
    std::vector<std::string> replies;
    for (const std::string& c : chunks) {
        t.feed(c);
        // Replies are drained after every chunk, so ones from earlier chunks stay ahead of later
        // ones.
        for (std::string& r : t.take_replies()) replies.push_back(std::move(r));
    }
    // The cursor and rows are read only once, after the last chunk.
    Outcome o{screen(t), t.cursor(), {}, std::move(replies)};
    for (int r = 0; r < t.rows(); ++r) o.sizes.push_back(t.line_size(r));
    return o;
}

// The whole input, then every split into two, then byte by byte.
Outcome run_split_everywhere(const std::string& input) {
    // The unsplit run is the reference that every other way of feeding the input must match.
    const Outcome whole = run({input});
    // Here "at" runs from 1 to size-1, so both halves are never empty. A 5-byte input gives 4
    // splits. Multi-byte UTF-8 characters and escape sequences get cut in the middle too.
    for (std::size_t at = 1; at < input.size(); ++at) {
        const Outcome split = run({input.substr(0, at), input.substr(at)});
        EXPECT_EQ(split, whole) << "split at " << at;
        // The loop stops at the first split that disagrees, so one parser fault reports once
        // instead of once per position.
        if (split != whole) break;
    }
    std::vector<std::string> bytes;
    // Each byte becomes its own one-character chunk.
    for (char b : input) bytes.emplace_back(1, b);
    EXPECT_EQ(run(bytes), whole) << "byte by byte";
    // The unsplit outcome is returned whatever the splits gave; any mismatch has already been
    // recorded as a non-fatal failure.
    return whole;
}

// One case compares only the final screen text and the cursor.
struct ScreenCase {
    const char* name;
    std::string input;
    // All four rows are listed, blank ones as "", because the whole vector is compared.
    std::vector<std::string> rows;  // the whole 10 x 4 screen
    Point cursor;
};

// Each case is run through every split first, but only rows and cursor are compared with the
// expectations. Replies and sizes are checked only for agreeing across splits.
void check_screens(const std::vector<ScreenCase>& cases) {
    for (const ScreenCase& c : cases) {
        // The case name is attached to every failure inside this iteration.
        SCOPED_TRACE(c.name);
        const Outcome o = run_split_everywhere(c.input);
        EXPECT_EQ(o.rows, c.rows);
        EXPECT_EQ(o.cursor, c.cursor);
    }
}

// Designation, locking shifts, single shifts, GR mapping, save/restore and reset of the character
// sets.
TEST(Vt220, CharacterSetsAndShifts) {
    // The expected columns count cells, not bytes. "£a#" leaves the cursor at column 3, even
    // though "£" is two bytes in UTF-8.
    check_screens({
        {"UK: # is the pound sign", "\x1b(A#a\x1b(B#", {"£a#", "", "", ""}, {0, 3}},
        {"DEC supplemental in G2 for one character (SS2)", "\x1b*<\x1bNWW", {"ŒW", "", "", ""}, {0, 2}},
        {"DEC supplemental by its VT300 name in G3 (SS3)", "\x1b+%5\x1bO}", {"ÿ", "", "", ""}, {0, 1}},
        {"Latin-1, a 96-character set, into G1 and in use by SO",
         "\x1b-A\x0e"
         "AI\x0f"
         "A",
         {"ÁÉA", "", "", ""},
         {0, 3}},
        {"LS2 keeps G2 in use until SI", "\x1b*0\x1bnqx\x0fq", {"─│q", "", "", ""}, {0, 3}},
        {"LS3 likewise for G3", "\x1b+A\x1bo#\x0f#", {"£#", "", "", ""}, {0, 2}},
        {"space stays space in every set", "\x1b-A\x0e \x0f", {"", "", "", ""}, {0, 1}},
        // UTF-8 Latin-1 letters stay themselves until a host shifts a set into GR.
        {"no set in GR: Latin-1 letters as sent", "\x1b)0ñ", {"ñ", "", "", ""}, {0, 1}},
        {"LS1R maps them through G1", "\x1b)0\x1b~ñ", {"─", "", "", ""}, {0, 1}},
        {"LS2R and LS3R through G2 and G3", "\x1b}ñ\x1b+0\x1b|ñ", {"q─", "", "", ""}, {0, 2}},
        {"a set not known leaves the designation", "\x1b(0\x1b(Zq", {"─", "", "", ""}, {0, 1}},
        {"DECSC and DECRC keep the sets and shifts",
         "\x1b(0\x1b)A\x0e\x1b"
         "7\x1b(B\x0fq#\x1b"
         "8#",
         {"£#", "", "", ""},
         {0, 1}},
        {"RIS resets them",
         "\x1b(0\x1b"
         "cq",
         {"q", "", "", ""},
         {0, 1}},
        {"DECSTR resets them", "\x1b(0\x1b[!pq", {"q", "", "", ""}, {0, 1}},
        {"mapped text next to decoded text", "\x1b(0qжq", {"─ж─", "", "", ""}, {0, 3}},
    });
}

// Mode 20 is LNM. When it is set, LF, VT and FF also move to column 0.
TEST(Vt220, NewlineMode) {
    check_screens({
        {"LF, VT and FF return the carriage",
         "\x1b[20hab\ncd\x0b"
         "ef\x0cgh",
         {"ab", "cd", "ef", "gh"},
         {3, 2}},
        {"reset again, LF only moves down", "\x1b[20h\x1b[20lab\ncd", {"ab", "  cd", "", ""}, {1, 4}},
    });
    // In this DECRQM reply, the value 1 means the mode is set.
    EXPECT_EQ(run({"\x1b[20h\x1b[20$p"}).replies, std::vector<std::string>{"\x1b[20;1$y"});
}

// The window's size is the user's: DECCOLM never resizes, but where the
// host may switch (mode 40) it clears, homes and resets the margins.
TEST(Vt220, ColumnSwitch) {
    // With mode 40, "X" is written on the cleared screen at home, so only it remains.
    check_screens({
        {"without mode 40 nothing happens", "ab\r\ncd\x1b[?3hX", {"ab", "cdX", "", ""}, {1, 3}},
        {"with it the screen is cleared and the cursor homed", "\x1b[?40hab\r\ncd\x1b[?3hX", {"X", "", "", ""}, {0, 1}},
        {"both ways", "\x1b[?40h\x1b[?3hab\x1b[?3lX", {"X", "", "", ""}, {0, 1}},
    });
    // The margins are reset and the modes report what was honoured.
    EXPECT_EQ(run({"\x1b[?40h\x1b[2;3r\x1b[?3h\x1bP$qr\x1b\\\x1b[?3$p\x1b[?40$p"}).replies,
              (std::vector<std::string>{"\x1bP1$r1;4r\x1b\\", "\x1b[?3;1$y", "\x1b[?40;1$y"}));
    // Without mode 40, the DECCOLM request is ignored, and the mode reports 2, meaning reset.
    EXPECT_EQ(run({"\x1b[?3h\x1b[?3$p"}).replies, std::vector<std::string>{"\x1b[?3;2$y"});
}

// Only replies are compared here, each string in the order it was produced.
TEST(Vt220, Reports) {
    struct Case {
        const char* name;
        std::string input;
        // An empty vector means the input must produce no reply at all.
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"DA3: a unit ID of zeros", "\x1b[=c\x1b[=1c", {"\x1bP!|00000000\x1b\\"}},
        {"DECID answered as DA1", "\x1bZ", {"\x1b[?62;22c"}},
        {"DECRQSS SGR", "\x1b[1;4;31;48;5;200m\x1bP$qm\x1b\\", {"\x1bP1$r0;1;4;31;48;5;200m\x1b\\"}},
        {"DECRQSS SGR with bright and direct colours",
         "\x1b[2;3;7;8;9;95;48;2;1;2;3m\x1bP$qm\x1b\\",
         {"\x1bP1$r0;2;3;7;8;9;95;48;2;1;2;3m\x1b\\"}},
        {"DECRQSS SGR of the default pen", "\x1bP$qm\x1b\\", {"\x1bP1$r0m\x1b\\"}},
        {"DECRQSS DECSTBM", "\x1b[2;3r\x1bP$qr\x1b\\", {"\x1bP1$r2;3r\x1b\\"}},
        {"DECRQSS DECSLRM: there are no left and right margins", "\x1bP$qs\x1b\\", {"\x1bP0$r\x1b\\"}},
        {"DECRQSS DECSCUSR",
         "\x1bP$q q\x1b\\\x1b[4 q\x1bP$q q\x1b\\\x1b[0 q\x1bP$q q\x1b\\",
         {"\x1bP1$r2 q\x1b\\", "\x1bP1$r4 q\x1b\\", "\x1bP1$r1 q\x1b\\"}},
        {"DECRQSS DECSCL", "\x1bP$q\"p\x1b\\", {"\x1bP1$r62;1\"p\x1b\\"}},
        {"DECRQSS DECSCA", "\x1bP$q\"q\x1b\\\x1b[1\"q\x1bP$q\"q\x1b\\", {"\x1bP1$r0\"q\x1b\\", "\x1bP1$r1\"q\x1b\\"}},
        // Nothing the host sent is ever sent back.
        {"DECRQSS of something else", "\x1bP$q\r\nrm -rf ~\r\n\x1b\\", {"\x1bP0$r\x1b\\"}},
        {"DECRQSS beyond the cap: no answer", "\x1bP$q" + std::string(100, 'm') + "\x1b\\", {}},
        {"DECRQSS with parameters: no answer", "\x1bP1$qm\x1b\\", {}},
        {"ended by the next sequence like OSC", "\x1bP$qm\x1b[6n", {"\x1bP1$r0m\x1b\\", "\x1b[1;1R"}},
        {"other device control strings: no answer", "\x1bPq#0;2;0;0;0\x1b\\\x1bP+q544e\x1b\\", {}},
        {"DECRQM 1048: set while a cursor is saved",
         "\x1b[?1048$p\x1b[?1048h\x1b[?1048$p\x1b"
         "c\x1b[?1048$p",
         {"\x1b[?1048;2$y", "\x1b[?1048;1$y", "\x1b[?1048;2$y"}},
        {"DECRQM 1007: never done, permanently reset",
         "\x1b[?1007$p\x1b[?1007h\x1b[?1007$p",
         {"\x1b[?1007;4$y", "\x1b[?1007;4$y"}},
    };
    // Every case is also fed split everywhere, so a reply must not depend on where a chunk
    // boundary falls.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run_split_everywhere(c.input).replies, c.replies);
    }
}

// Covers double-width and double-height lines: the visible half, cursor limits, and how scrolling,
// erasing and DECALN change the line size.
TEST(Vt220, DoubleSizeLines) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> rows;
        Point cursor;
        // The expected size for each of the four rows, top to bottom.
        std::vector<LineSize> sizes;
    };
    using enum LineSize;
    const Case cases[] = {
        {"double width shows half the columns",
         "\x1b#6"
         "abcdefgh",
         {"abcde", "fgh", "", ""},
         {1, 3},
         {DoubleWidth, Single, Single, Single}},
        {"made double, a line loses its right half",
         "abcdefghij\x1b#6",
         {"abcde", "", "", ""},
         {0, 4},
         {DoubleWidth, Single, Single, Single}},
        {"the cursor stays in the half",
         "\x1b#6\x1b[1;9HX\x1b[5CY",
         {"    Y", "", "", ""},
         {0, 4},
         {DoubleWidth, Single, Single, Single}},
        {"a line feed onto a double line keeps the cursor in its half",
         "\x1b[2;1H\x1b#6\x1b[1;9H\nX",
         {"", "    X", "", ""},
         {1, 4},
         {Single, DoubleWidth, Single, Single}},
        {"without auto-wrap the half's last column is overwritten",
         "\x1b[?7l\x1b#6"
         "abcdefg",
         {"abcdg", "", "", ""},
         {0, 4},
         {DoubleWidth, Single, Single, Single}},
        {"double height, top and bottom halves",
         "\x1b#3"
         "ab\r\n\x1b#4"
         "ab",
         {"ab", "ab", "", ""},
         {1, 2},
         {DoubleTop, DoubleBottom, Single, Single}},
        {"single width again",
         "\x1b#6"
         "ab\x1b#5",
         {"ab", "", "", ""},
         {0, 2},
         {Single, Single, Single, Single}},
        {"a line scrolled up keeps its size, the new one is single",
         "\x1b[2;1H\x1b#6"
         "a\r\n\r\n\r\nb",
         {"a", "", "", "b"},
         {3, 1},
         {DoubleWidth, Single, Single, Single}},
        {"ED makes erased lines single",
         "\x1b#6"
         "ab\x1b[2J",
         {"", "", "", ""},
         {0, 2},
         {Single, Single, Single, Single}},
        {"DECALN makes every line single",
         "\x1b#6\x1b#8",
         {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"},
         {0, 0},
         {Single, Single, Single, Single}},
        {"tabs stop at the half's end",
         "\x1b#6\t\tX",
         {"    X", "", "", ""},
         {0, 4},
         {DoubleWidth, Single, Single, Single}},
    };
    // Unlike check_screens, this loop also compares the line sizes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = run_split_everywhere(c.input);
        EXPECT_EQ(o.rows, c.rows);
        EXPECT_EQ(o.cursor, c.cursor);
        EXPECT_EQ(o.sizes, c.sizes);
    }
    // A double-width line keeps its size in the scroll-back.
    Terminal t(10, 2);
    // On two rows, three line feeds scroll twice. The "a" line and then a blank one leave the top,
    // so the "a" line ends up at -2.
    t.feed(
        "\x1b#6"
        "a\r\n\r\n\r\n");
    // Negative indices reach into the scroll-back.
    EXPECT_EQ(t.line_size(-2), LineSize::DoubleWidth);
    // A double-width line of a 10-column terminal offers 5 columns.
    EXPECT_EQ(t.line_cols(-2), 5);
}

// Covers REP, wide characters without auto-wrap, SL/SR, and DECSCA protection against selective
// erase.
TEST(Vt220, SmallerEditingFunctions) {
    // In the REP cases, "a" followed by CSI 3 b writes three more copies, which leaves four cells
    // and the cursor at column 4.
    check_screens({
        // REP repeats only a graphic character right before it.
        {"REP after a character", "a\x1b[3b", {"aaaa", "", "", ""}, {0, 4}},
        {"REP after a control does nothing", "a\r\x1b[3b", {"a", "", "", ""}, {0, 0}},
        {"REP after another sequence does nothing", "a\x1b[m\x1b[2b", {"a", "", "", ""}, {0, 1}},
        {"REP right after REP does nothing", "a\x1b[2b\x1b[2b", {"aaa", "", "", ""}, {0, 3}},
        {"REP of a wide character", "中\x1b[1b", {"中中", "", "", ""}, {0, 4}},
        {"REP of a mapped character", "\x1b(0q\x1b[2b", {"───", "", "", ""}, {0, 3}},
        // xterm drops a wide character that does not fit without auto-wrap.
        {"no auto-wrap: a wide character at the last column is dropped",
         "\x1b[?7l123456789中",
         {"123456789", "", "", ""},
         {0, 9}},
        {"no auto-wrap: one that fits is written", "\x1b[?7l12345678中", {"12345678中", "", "", ""}, {0, 9}},
        // SL and SR move the scroll region's lines sideways; the cursor stays.
        {"SL", "abc\r\ndef\x1b[ @", {"bc", "ef", "", ""}, {1, 3}},
        {"SR", "abc\x1b[2 A", {"  abc", "", "", ""}, {0, 3}},
        {"SR inside the scroll region", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[ A", {"1", " 2", " 3", "4"}, {0, 0}},
        {"SL takes a wide character cut at the left edge", "中x\x1b[ @", {" x", "", "", ""}, {0, 3}},
        {"SR takes one pushed over the right edge", "12345678中\x1b[ A", {" 12345678", "", "", ""}, {0, 9}},
        {"SL beyond the width empties the lines", "abc\x1b[99 @", {"", "", "", ""}, {0, 3}},
        // DECSCA protects against DECSED and DECSEL only.
        {"DECSEL spares protected characters", "\x1b[1\"qab\x1b[0\"qcd\x1b[?2K", {"ab", "", "", ""}, {0, 4}},
        {"DECSED below the cursor", "x\x1b[1\"qab\r\n\x1b[0\"qcd\x1b[1;1H\x1b[?J", {" ab", "", "", ""}, {0, 0}},
        {"DECSED above", "ab\x1b[1\"qc\r\n\x1b[0\"qde\x1b[?1J", {"  c", "", "", ""}, {1, 2}},
        {"ED erases protected characters too", "\x1b[1\"qab\x1b[2J", {"", "", "", ""}, {0, 2}},
        {"SGR 0 keeps the protection", "\x1b[1\"q\x1b[0mab\x1b[?2K", {"ab", "", "", ""}, {0, 2}},
        {"DECSTR ends it", "\x1b[1\"q\x1b[!pab\x1b[?2K", {"", "", "", ""}, {0, 2}},
        {"DECSC keeps it",
         "\x1b[1\"q\x1b"
         "7\x1b[0\"q\x1b"
         "8ab\x1b[?2K",
         {"ab", "", "", ""},
         {0, 2}},
    });
}

}  // namespace
}  // namespace varnolt::term
