// The emulator: control functions applied to a small screen, as tables of
// byte streams and the screen and cursor they must leave.
#include "term/core/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen.h"

namespace varnolt::term {
namespace {

using testing::line_text;
using testing::screen;
using testing::utf8;

// One row of the ControlFunctions table: the bytes fed to a fresh 10 x 4 terminal, the text of
// every row as screen() gives it (unwritten cells as spaces, trailing blanks dropped), and the
// cursor as a zero-based {line, col}.
struct ScreenCase {
    const char* name;
    std::string input;
    std::vector<std::string> rows;  // the whole 10 x 4 screen
    Point cursor;
};

// The sequences count from one but the expected cursor counts from zero: "\x1b[3;5HX" puts X at
// row 2, column 4 and leaves the cursor at {2,5}. After a full line the cursor stays at {0,9} with
// the wrap pending rather than moving to column 10.
TEST(Terminal, ControlFunctions) {
    const std::vector<ScreenCase> cases = {
        // Wrapping and the pending-wrap state.
        {"fills a line, cursor waits on the last column", "abcdefghij", {"abcdefghij", "", "", ""}, {0, 9}},
        {"wraps on the next character", "abcdefghijk", {"abcdefghij", "k", "", ""}, {1, 1}},
        {"CR LF after a full line makes no blank line", "abcdefghij\r\nx", {"abcdefghij", "x", "", ""}, {1, 1}},
        {"no auto-wrap: the last column is overwritten", "\x1b[?7labcdefghijXY", {"abcdefghiY", "", "", ""}, {0, 9}},
        // xterm: BS after a full line moves left and ends the pending wrap (ncurses relies on it).
        {"BS after a full line moves one column left", "abcdefghij\bX", {"abcdefghXj", "", "", ""}, {0, 9}},
        {"BS then text after a full line stays on the line", "abcdefghij\b\bXY", {"abcdefgXYj", "", "", ""}, {0, 9}},
        {"line feed at the bottom scrolls", "1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}, {3, 1}},
        {"LNM makes LF a new line", "\x1b[20hab\ncd", {"ab", "cd", "", ""}, {1, 2}},
        // Cursor movement.
        {"CUP", "\x1b[3;5HX", {"", "", "    X", ""}, {2, 5}},
        {"CUP clamps", "\x1b[99;99HX", {"", "", "", "         X"}, {3, 9}},
        {"CUU CUD CUF CUB", "\x1b[3;3H\x1b[2A\x1b[1B\x1b[4C\x1b[2DX", {"", "    X", "", ""}, {1, 5}},
        {"zero counts as one", "\x1b[3;3H\x1b[0AX", {"", "  X", "", ""}, {1, 3}},
        {"CHA VPA", "\x1b[7G\x1b[3dX", {"", "", "      X", ""}, {2, 7}},
        {"HPR VPR", "\x1b[2a\x1b[1eX", {"", "  X", "", ""}, {1, 3}},
        {"CNL CPL", "ab\x1b[2EX\x1b[1FY", {"ab", "Y", "X", ""}, {1, 1}},
        {"CUU stops at the top margin", "\x1b[2;4r\x1b[4;1H\x1b[9AX", {"", "X", "", ""}, {1, 1}},
        {"origin mode is relative to the region", "\x1b[2;3r\x1b[?6h\x1b[1;1HX\x1b[9;1HY", {"", "X", "Y", ""}, {2, 1}},
        // Erasing.
        {"EL to the right", "abcdefghij\x1b[1;5H\x1b[K", {"abcd", "", "", ""}, {0, 4}},
        {"EL to the left", "abcdefghij\x1b[1;5H\x1b[1K", {"     fghij", "", "", ""}, {0, 4}},
        {"EL whole line", "abcdefghij\x1b[1;5H\x1b[2K", {"", "", "", ""}, {0, 4}},
        {"ED below", "1\r\n2\r\n3\x1b[2;1H\x1b[J", {"1", "", "", ""}, {1, 0}},
        {"ED above", "1\r\n2\r\n3\x1b[2;1H\x1b[1J", {"", "", "3", ""}, {1, 0}},
        {"ED all keeps the cursor", "1\r\n2\r\n3\x1b[2J", {"", "", "", ""}, {2, 1}},
        {"ECH", "abcdef\x1b[1;2H\x1b[3X", {"a   ef", "", "", ""}, {0, 1}},
        {"DECSED as ED", "1\r\n2\x1b[1;1H\x1b[?J", {"", "", "", ""}, {0, 0}},
        // Inserting and deleting.
        {"ICH", "abcdef\x1b[1;2H\x1b[2@", {"a  bcdef", "", "", ""}, {0, 1}},
        {"ICH pushes off the edge", "abcdefghij\x1b[1;1H\x1b[3@", {"   abcdefg", "", "", ""}, {0, 0}},
        {"DCH", "abcdef\x1b[1;2H\x1b[2P", {"adef", "", "", ""}, {0, 1}},
        {"IL", "1\r\n2\r\n3\r\n4\x1b[2;1H\x1b[L", {"1", "", "2", "3"}, {1, 0}},
        {"DL", "1\r\n2\r\n3\r\n4\x1b[2;1H\x1b[M", {"1", "3", "4", ""}, {1, 0}},
        {"IL inside a region", "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[1;1H\x1b[L", {"", "1", "2", "4"}, {0, 0}},
        {"IRM inserts", "abc\x1b[1;1H\x1b[4hXY", {"XYabc", "", "", ""}, {0, 2}},
        // Scroll regions.
        {"LF at the region's bottom scrolls the region",
         "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[3;1H\nX",
         {"1", "3", "X", "4"},
         {2, 1}},
        {"RI at the top scrolls down", "1\r\n2\x1b[1;1H\x1bM", {"", "1", "2", ""}, {0, 0}},
        {"IND and NEL",
         "ab\x1b"
         "Dc\x1b"
         "Ed",
         {"ab", "  c", "d", ""},
         {2, 1}},
        {"SU SD in a region", "1\r\n2\r\n3\r\n4\x1b[2;3r\x1b[S", {"1", "3", "", "4"}, {0, 0}},
        {"SD", "1\r\n2\r\n3\r\n4\x1b[2T", {"", "", "1", "2"}, {3, 1}},
        {"bad region ignored", "1\x1b[3;2r\x1b[4;1H\nX", {"", "", "", "X"}, {3, 1}},
        // Tabs.
        {"default tab stops", "\tX", {"        X", "", "", ""}, {0, 9}},
        {"tab at the end stays", "\t\t\tX", {"         X", "", "", ""}, {0, 9}},
        {"TBC and HTS", "\x1b[3g\x1b[1;4H\x1bH\r\tX", {"   X", "", "", ""}, {0, 4}},
        {"CHT", "\x1b[3g\x1b[1;3H\x1bH\x1b[1;6H\x1bH\r\x1b[2IX", {"     X", "", "", ""}, {0, 6}},
        {"CBT", "\x1b[1;10H\x1b[ZX", {"        X", "", "", ""}, {0, 9}},
        // Character sets.
        {"DEC line drawing in G0", "\x1b(0lqkx\x1b(Bq", {"┌─┐│q", "", "", ""}, {0, 5}},
        {"G1 through SO and SI", "\x1b)0\x0eq\x0fq", {"─q", "", "", ""}, {0, 2}},
        // Saved cursor and resets.
        {"DECSC DECRC",
         "\x1b[2;3H\x1b"
         "7\x1b[4;4H\x1b"
         "8X",
         {"", "  X", "", ""},
         {1, 3}},
        {"SCOSC SCORC", "\x1b[2;3H\x1b[s\x1b[4;4H\x1b[uX", {"", "  X", "", ""}, {1, 3}},
        {"RIS",
         "abc\x1b"
         "c",
         {"", "", "", ""},
         {0, 0}},
        // A string the host never ends must not swallow what follows: any ESC ends it.
        {"an unfinished DCS ends at the next ESC",
         "ab\x1bPq garbage\x1b"
         "cx",
         {"x", "", "", ""},
         {0, 1}},
        {"an unfinished APC ends at the next CSI", "ab\x1b_garbage\x1b[2;2Hx", {"ab", " x", "", ""}, {1, 2}},
        {"DECALN", "\x1b#8", {"EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE", "EEEEEEEEEE"}, {0, 0}},
        {"REP", "a\x1b[3b", {"aaaa", "", "", ""}, {0, 4}},
        {"REP bounded by the screen", "a\x1b[65535b", {"aaaaaaaaaa", "aaaaaaaaaa", "aaaaaaaaaa", "a"}, {3, 1}},
        // Alternate screen.
        {"1049 saves, clears and restores", "main\x1b[?1049halt\x1b[?1049l", {"main", "", "", ""}, {0, 4}},
        {"1049 shows the alternate screen", "main\x1b[?1049h\x1b[2;2Halt", {"", " alt", "", ""}, {1, 4}},
        {"47 keeps the cursor", "main\x1b[?47hX", {"    X", "", "", ""}, {0, 5}},
        {"1047 clears on leaving", "\x1b[?1047hX\x1b[?1047l\x1b[?1047h", {"", "", "", ""}, {0, 1}},
        // Wide and combining characters.
        {"wide character", "a中b", {"a中b", "", "", ""}, {0, 4}},
        {"wide character wraps whole", "123456789中", {"123456789", "中", "", ""}, {1, 2}},
        {"overwriting half of a wide character", "中\x1b[1;2Hx", {" x", "", "", ""}, {0, 2}},
        {"combining mark joins its base", "e\xcc\x81x", {"e\xcc\x81x", "", "", ""}, {0, 2}},
        {"combining mark after a wrap", "abcdefghie\xcc\x81", {"abcdefghie\xcc\x81", "", "", ""}, {0, 9}},
        {"combining mark on a wide character", "中\xcc\x81", {"中\xcc\x81", "", "", ""}, {0, 2}},
        {"combining marks inside a run of text",
         "ёжи\xcc\x81\xcc\x88кé",
         {"ёжи\xcc\x81\xcc\x88кé", "", "", ""},
         {0, 5}},
        {"combining mark on a full row's last cell",
         "абвгдежзий\xcc\x86x",
         {"абвгдежзий\xcc\x86", "x", "", ""},
         {1, 1}},
        {"combining mark after a colour change",
         "ab\x1b[31m\xcc\x81"
         "c",
         {"ab\xcc\x81"
          "c",
          "", "", ""},
         {0, 3}},
        {"invalid bytes show U+FFFD", "a\xffz", {"a\xef\xbf\xbdz", "", "", ""}, {0, 3}},
        // Hostile sizes stay harmless.
        {"huge counts",
         "ab\x1b[65535@\x1b[65535P\x1b[65535L\x1b[65535M\x1b[65535S\x1b[65535;65535HZ",
         {"", "", "", "         Z"},
         {3, 9}},
    };
    // A new terminal for each case keeps modes, margins and tab stops from one case out of the
    // next.
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(10, 4);
        t.feed(c.input);
        EXPECT_EQ(screen(t), c.rows);
        EXPECT_EQ(t.cursor(), c.cursor);
    }
}

// Each case ends by writing X under the pen it sets; Color{} is the default-constructed colour,
// standing for no colour set. SGR 95 and 104 are bright colours, giving indexes 13 and 12. In the
// colon forms, "38:2::1:2:3" has an empty slot before the red, green and blue values while
// "48:2:4:5:6" has none; both must parse. SGR 58 leaves the foreground and background alone while
// the 3 after it still sets italic.
TEST(Terminal, GraphicRendition) {
    struct Case {
        const char* input;
        Color fg, bg;
        uint32_t attrs;
    };
    const std::vector<Case> cases = {
        {"\x1b[1;31mX", Color::indexed(1), {}, kBold},
        {"\x1b[1;2;3;4;7;8;9mX", {}, {}, kBold | kDim | kItalic | kUnderline | kInverse | kHidden | kStrike},
        {"\x1b[1;4m\x1b[22;24mX", {}, {}, 0},
        {"\x1b[31;42m\x1b[0mX", {}, {}, 0},
        {"\x1b[95;104mX", Color::indexed(13), Color::indexed(12), 0},
        {"\x1b[38;5;196;48;5;21mX", Color::indexed(196), Color::indexed(21), 0},
        {"\x1b[38;2;1;2;3mX", Color::rgb(1, 2, 3), {}, 0},
        {"\x1b[38:2::1:2:3;48:2:4:5:6mX", Color::rgb(1, 2, 3), Color::rgb(4, 5, 6), 0},
        {"\x1b[38:5:100;1mX", Color::indexed(100), {}, kBold},
        {"\x1b[4:3mX", {}, {}, kUnderline},
        {"\x1b[4m\x1b[4:0mX", {}, {}, 0},
        {"\x1b[58:2::9:9:9;3mX", {}, {}, kItalic},
        {"\x1b[31m\x1b[39;49mX", {}, {}, 0},
        {"\x1b[38;5mX", {}, {}, 0},  // malformed: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Two rows are enough, since only the first four cells of row 0 are checked.
        Terminal t(10, 2);
        // Runs of text of every length up to a few cells take the pen whole.
        t.feed(std::string(c.input) + "YZW");
        // All four cells, X from the case and YZW after it, must carry the same colours and
        // attributes.
        for (int col = 0; col < 4; ++col) {
            const Cell& cell = t.line(0)[col];
            // The cell must hold the character written at that column, so the pen is checked on
            // the right cells.
            EXPECT_EQ(cell.ch(), U"XYZW"[col]);
            EXPECT_EQ(cell.fg, c.fg);
            EXPECT_EQ(cell.bg, c.bg);
            EXPECT_EQ(cell.attrs(), c.attrs);
        }
    }
}

// The erase starts at the cursor in column 1 and uses the background set just before it (44, index
// 4) out to column 9; column 0 keeps the default background.
TEST(Terminal, ErasedCellsTakeTheBackground) {
    Terminal t(10, 2);
    t.feed("abc\x1b[44m\x1b[1;2H\x1b[K");
    EXPECT_EQ(t.line(0)[0].bg, Color{});
    EXPECT_EQ(t.line(0)[1].bg, Color::indexed(4));
    EXPECT_EQ(t.line(0)[9].bg, Color::indexed(4));
}

// A wide character is marked with width 2 in its own cell and width 0 in the spacer after it; 中
// takes columns 1 and 2, so the emoji starts at column 3.
TEST(Terminal, WideCellsAreMarked) {
    Terminal t(10, 2);
    t.feed("a中");
    EXPECT_EQ(t.line(0)[1].width(), 2);
    EXPECT_EQ(t.line(0)[2].width(), 0);
    t.feed("\xf0\x9f\x98\x80");  // emoji are wide too
    EXPECT_EQ(t.line(0)[3].width(), 2);
}

// Replies come out in the order they were asked. After a full line, DSR reports column 10, the
// last column, not a column past it. In origin mode the row is counted from the top margin. In the
// DECRQM answers, a set mode answers 1, a reset mode 2 and an unknown mode 0. OSC colour and
// clipboard queries and CSI 14 t leave no reply here.
TEST(Terminal, Replies) {
    struct Case {
        const char* input;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {"\x1b[3;4H\x1b[6n", {"\x1b[3;4R"}},
        {"abcdefghij\x1b[6n", {"\x1b[1;10R"}},
        {"\x1b[2;4r\x1b[?6h\x1b[2;2H\x1b[6n", {"\x1b[2;2R"}},
        {"\x1b[?6n", {"\x1b[?1;1R"}},
        {"\x1b[5n", {"\x1b[0n"}},
        {"\x1b[c\x1b[0c", {"\x1b[?62;22c", "\x1b[?62;22c"}},
        {"\x1b[>c", {"\x1b[>1;10;0c"}},
        {"\x1b[?2004h\x1b[?2004$p\x1b[?1$p\x1b[?31337$p", {"\x1b[?2004;1$y", "\x1b[?1;2$y", "\x1b[?31337;0$y"}},
        {"\x1b[4h\x1b[4$p", {"\x1b[4;1$y"}},
        {"x\x1b[6ny\x1b[6n", {"\x1b[1;2R", "\x1b[1;3R"}},
        {"\x1b]11;?\x07\x1b]4;1;?\x07\x1b]52;c;?\x07\x1b[14t", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Terminal t(10, 4);
        t.feed(c.input);
        // The second take must come back empty, so taking the replies drains them.
        EXPECT_EQ(t.take_replies(), c.replies);
        EXPECT_TRUE(t.take_replies().empty());
    }
}

// Writes each event into the shared log as "kind:text", with ":index" added only when the index is
// not negative.
struct RecordingListener : Listener {
    std::vector<std::string>* log;
    explicit RecordingListener(std::vector<std::string>* l) : log(l) {}
    void on_event(const Event& e) override {
        // Looked up by the kind's integer value, so the names must stay in the order of the event
        // kinds.
        static const char* names[] = {"title",        "title-reset", "clip-store", "clip-load",
                                      "colour-query", "size-query",  "bell",       "blink"};
        log->push_back(std::string(names[int(e.kind)]) + ":" + std::string(e.text) +
                       (e.index >= 0 ? ":" + std::to_string(e.index) : ""));
    }
};

TEST(Terminal, ListenerEvents) {
    std::vector<std::string> log;
    // The terminal takes ownership of the listener; the log it writes to is declared first, so it
    // outlives t.
    Terminal t(10, 4, std::make_unique<RecordingListener>(&log));
    // In order: a title, a BEL, a clipboard store with its payload, a clipboard load, an OSC 11
    // query ended by ST, one OSC 4 carrying two queries, a size query, a DSR and mode 12.
    t.feed(
        "\x1b]2;hi\x07\x07\x1b]52;c;aGk=\x07\x1b]52;c;?\x07\x1b]11;?\x1b\\\x1b]4;3;?;5;?\x07\x1b[14t\x1b[6n\x1b[?12h");
    // The single OSC 4 with two queries gives two colour-query events, one per index.
    EXPECT_EQ(log, (std::vector<std::string>{"title:hi", "bell:", "clip-store:aGk=", "clip-load:", "colour-query::257",
                                             "colour-query::3", "colour-query::5", "size-query:", "blink:"}));
    // Answers never go to the listener: there is one way out for them.
    EXPECT_EQ(t.take_replies(), std::vector<std::string>{"\x1b[1;1R"});
}

// OSC 4 sets palette entries, OSC 10, 11 and 12 set the foreground, background and cursor colours,
// and host_color answers nullopt for anything unset.
TEST(Terminal, HostColours) {
    Terminal t(10, 4);
    // Short components are widened by repeating their digit, so "rgb:f/8/0" becomes 0xff8800;
    // four-digit components keep their high byte, so "rgb:0000/ffff/8080" becomes 0x00ff80.
    t.feed("\x1b]4;1;rgb:ff/00/80;2;#102030\x07\x1b]10;rgb:f/8/0\x07\x1b]11;#aabbcc;rgb:0000/ffff/8080\x1b\\");
    EXPECT_EQ(t.host_color(1), 0xff0080u);
    EXPECT_EQ(t.host_color(2), 0x102030u);
    EXPECT_EQ(t.host_color(kHostForeground), 0xff8800u);
    EXPECT_EQ(t.host_color(kHostBackground), 0xaabbccu);
    EXPECT_EQ(t.host_color(kHostCursor), 0x00ff80u);  // OSC 11 carried on to 12
    EXPECT_EQ(t.host_color(3), std::nullopt);
    t.feed("\x1b]4;3;red\x07\x1b]4;300;#fff\x07\x1b]4;4;rgb:1/2\x07");  // names, bad index, bad spec: ignored
    EXPECT_EQ(t.host_color(3), std::nullopt);
    EXPECT_EQ(t.host_color(4), std::nullopt);
    // OSC 104 with an index resets only that entry; OSC 111 resets the background.
    t.feed("\x1b]104;1\x07\x1b]111\x07");
    EXPECT_EQ(t.host_color(1), std::nullopt);
    EXPECT_EQ(t.host_color(2), 0x102030u);
    EXPECT_EQ(t.host_color(kHostBackground), std::nullopt);
    // OSC 104 without an index resets the whole palette; OSC 110 and 112 reset the foreground and
    // the cursor colour.
    t.feed("\x1b]104\x07\x1b]110\x07\x1b]112\x07");
    EXPECT_EQ(t.host_color(2), std::nullopt);
    EXPECT_EQ(t.host_color(kHostForeground), std::nullopt);
    EXPECT_EQ(t.host_color(kHostCursor), std::nullopt);
    // Indexes outside 0..kHostColorCount-1 answer nullopt.
    EXPECT_EQ(t.host_color(-1), std::nullopt);
    EXPECT_EQ(t.host_color(kHostColorCount), std::nullopt);
}

// The test checks the defaults, then sets several DEC private modes, ESC = (application keypad)
// and cursor style 5, which shows as a bar. A soft reset clears some modes and keeps others, and a
// full reset clears the rest.
TEST(Terminal, Modes) {
    Terminal t(10, 4);
    // A reference, so each check below sees the modes as the latest feed left them.
    const Modes& m = t.modes();
    EXPECT_TRUE(m.auto_wrap && m.cursor_visible && m.alternate_scroll && m.urgency_hints);
    t.feed("\x1b[?1h\x1b[?2004h\x1b[?2026h\x1b[?1002h\x1b[?1006h\x1b[?1004h\x1b[?25l\x1b=\x1b[5 q");
    EXPECT_TRUE(m.app_cursor_keys && m.bracketed_paste && m.synchronized_update && m.focus_events && m.app_keypad);
    EXPECT_EQ(m.mouse_tracking, 1002);
    EXPECT_EQ(m.mouse_encoding, 1006);
    EXPECT_FALSE(t.cursor_visible());
    EXPECT_EQ(t.cursor_shape(), CursorShape::Bar);
    t.feed("\x1b[?2026l\x1b[!p");  // soft reset
    EXPECT_FALSE(m.synchronized_update || m.app_cursor_keys);
    EXPECT_TRUE(t.cursor_visible());
    EXPECT_TRUE(m.bracketed_paste);  // not touched by DECSTR
    t.feed(
        "\x1b"
        "c");
    EXPECT_FALSE(m.bracketed_paste);
    EXPECT_TRUE(t.take_replies().empty());  // mouse and focus modes never report
}

// Ten lines, each ended by CRLF, on 4 rows leave line7, line8, line9 and an empty cursor row on
// screen, so line0..line6 (7 lines) are in the scroll-back with line0 at -7.
TEST(Terminal, ScrollBack) {
    Terminal t(10, 4);
    for (int i = 0; i < 10; ++i) t.feed("line" + std::to_string(i) + "\r\n");
    EXPECT_EQ(t.history_size(), 7);
    EXPECT_EQ(line_text(t, -7), "line0");
    EXPECT_EQ(line_text(t, 2), "line9");

    // While scrolled back, new output keeps the same lines in view.
    t.scroll_display(3);
    auto first_visible = [&] {
        std::string s;
        for (const Cell& c : t.visible_row(0)) t.append_utf8(c, s);
        return s;
    };
    EXPECT_EQ(first_visible(), "line4");
    // Two more lines grow the scroll-back by 2, and the offset rises from 3 to 5 so "line4" stays
    // on top.
    t.feed("a\r\nb\r\n");
    EXPECT_EQ(t.display_offset(), 5);
    EXPECT_EQ(first_visible(), "line4");
    // The offset is clamped to the size of the scroll-back.
    t.scroll_display(100);
    EXPECT_EQ(t.display_offset(), t.history_size());
    t.scroll_to_bottom();
    t.feed("c\r\n");
    EXPECT_EQ(t.display_offset(), 0);  // at the bottom the view follows

    // The alternate screen keeps none; ED 3 clears the primary's.
    t.feed("\x1b[?1049h");
    EXPECT_EQ(t.history_size(), 0);
    for (int i = 0; i < 10; ++i) t.feed("x\r\n");
    EXPECT_EQ(t.history_size(), 0);
    t.feed("\x1b[?1049l");
    // The primary's history is back: 7 + 2 (a, b) + 1 (c) = 10.
    EXPECT_EQ(t.history_size(), 10);
    t.feed("\x1b[3J");
    EXPECT_EQ(t.history_size(), 0);
    // With the history gone, the screen still holds a, b, c and the cursor row.
    EXPECT_EQ(line_text(t, 0), "a");
}

// The lines end in "\n\r". The 5-row screen keeps the last 4 lines and the cursor row, so
// kScrollbackLines + 496 lines would go to the scroll-back. The cap drops the oldest 496, leaving
// "n496" as the oldest line kept.
TEST(Terminal, ScrollBackIsBounded) {
    Terminal t(20, 5);
    std::string chunk;
    for (int i = 0; i < Terminal::kScrollbackLines + 500; ++i) chunk += "n" + std::to_string(i) + "\n\r";
    t.feed(chunk);
    EXPECT_EQ(t.history_size(), Terminal::kScrollbackLines);
    EXPECT_EQ(line_text(t, -Terminal::kScrollbackLines), "n496");
    // With the view at the very top, new output would push the offset past the cap; it stays at
    // kScrollbackLines.
    t.scroll_display(Terminal::kScrollbackLines);
    t.feed("x\n\r");
    EXPECT_EQ(t.display_offset(), Terminal::kScrollbackLines);  // raised up to the size, no further
}

// Every piece of the input below has to end without eating what follows, so the closing CUP still
// puts "ok" at the top left.
TEST(Terminal, HostileInputStaysBounded) {
    Terminal t(20, 5);
    std::string evil;
    evil += "\x1b]2;" + std::string(1 << 20, 'A');                                 // endless OSC
    evil += "\x07\x1bP" + std::string(1 << 20, 'B') + "\x1b\\";                    // endless DCS
    evil += "\x1b[" + std::string(100000, '9') + "m";                              // endless number
    for (int i = 0; i < 1000; ++i) evil += "\x1b[" + std::string(200, ';') + "m";  // endless parameters
    for (int i = 0; i < 2000; ++i) evil += "a\xcc\x81\xcc\x82\xcc\x83";            // marks on marks
    for (int i = 0; i < 300; ++i) evil += "x" + std::string(40, '\xcc');           // broken marks
    t.feed(evil);
    t.feed("\x1b[1;1Hok");
    EXPECT_EQ(line_text(t, 0).substr(0, 2), "ok");
}

// Each step pairs a base from a cycle of 20000 characters with a mark that changes every 20000
// steps, so every base-and-mark pair is distinct, e.g. step 20000 gives 0x4E00 with 0x301.
TEST(Terminal, ManyDistinctClustersAreRecycled) {
    Terminal t(10, 2);
    // Far more distinct clusters than kept at once; old ones leave the screen.
    std::string s;
    for (uint32_t i = 0; i < Terminal::kMaxClusters + 100; ++i) {
        char32_t base = 0x4E00 + (i % 20000);
        char32_t mark = 0x300 + (i / 20000);
        s += utf8(base) + utf8(mark);
    }
    t.feed(s);
    // After clearing, a new cluster must still be stored and shown even though far more were made
    // than fit.
    t.feed("\x1b[2J\x1b[Hz\xcc\x81");
    EXPECT_EQ(line_text(t, 0), "z\xcc\x81");
}

// A host can fill the table of combined characters with ones that stay in
// the scroll-back; from then on a mark must not cost a pass over every cell.
TEST(Terminal, CombiningMarksStayCheapWhenTheTableIsFull) {
    // 66000 distinct clusters, many of them kept in the scroll-back, leave the table full.
    Terminal t(80, 24);
    std::string s;
    for (uint32_t i = 0; i < 66000; ++i) s += utf8(0x4E00 + i % 20000) + utf8(0x300 + i / 20000);
    t.feed(s);
    const auto before = t.cluster_sweeps();
    for (int i = 0; i < 100; ++i) t.feed("q\xcc\x81");
    // A hundred more marks may cost at most one sweep, as counted by cluster_sweeps.
    EXPECT_LE(t.cluster_sweeps() - before, 1u);
    // Once the scroll-back is gone the marks come back at once, the one
    // dropped while the table was full too.
    t.feed("\x1b[3J\x1b[2J\x1b[Hz\xcc\x81q\xcc\x81");
    // Both marks show: the 'z' cluster and the 'q' one.
    EXPECT_EQ(line_text(t, 0), "z\xcc\x81q\xcc\x81");
}

// One row of the Reflow table: the size before and after, the text fed before the resize, the
// screen and cursor expected, and optional bytes fed after it.
TEST(Terminal, Reflow) {
    struct Case {
        const char* name;
        int cols, rows;
        std::string input;
        int new_cols, new_rows;
        std::vector<std::string> rows_after;
        Point cursor;
        std::string after = "";  // fed after the resize
    };
    // In "narrower wraps", "abcdefgh" at width 4 becomes the soft-wrapped rows "abcd" and "efgh",
    // while "xy" after the hard line end keeps a row of its own; the cursor after "xy" ends at
    // {2,2}.
    const std::vector<Case> cases = {
        {"wider rejoins a wrapped line", 10, 4, "abcdefghijklmno", 20, 4, {"abcdefghijklmno", "", "", ""}, {0, 15}},
        {"narrower wraps", 10, 4, "abcdefgh\r\nxy", 4, 4, {"abcd", "efgh", "xy", ""}, {2, 2}},
        {"hard line ends stay", 10, 4, "ab\r\ncd", 20, 4, {"ab", "cd", "", ""}, {1, 2}},
        {"shorter pushes lines into the scroll-back", 10, 4, "1\r\n2\r\n3\r\n4", 10, 2, {"3", "4"}, {1, 1}},
        {"taller pulls them back", 10, 2, "1\r\n2\r\n3\r\n4", 10, 4, {"1", "2", "3", "4"}, {3, 1}},
        {"blank lines below the cursor are dropped", 10, 4, "ab", 10, 2, {"ab", ""}, {0, 2}},
        {"wide characters do not split", 5, 4, "ab中中", 3, 4, {"ab", "中", "中", ""}, {2, 2}},
        {"the padding of an early wrap disappears", 5, 4, "abcd中", 10, 4, {"abcd中", "", "", ""}, {0, 6}},
        {"cursor past the text keeps its place", 10, 4, "ab\x1b[1;8H", 20, 4, {"ab", "", "", ""}, {0, 7}},
        {"a pending wrap becomes a plain position",
         10,
         4,
         "abcdefghij",
         20,
         4,
         {"abcdefghijX", "", "", ""},
         {0, 11},
         "X"},
        {"and stays pending where the line is full",
         10,
         4,
         "abcdefghij",
         5,
         4,
         {"abcde", "fghij", "X", ""},
         {2, 1},
         "X"},
        // Ctrl+L then a width change: what the user cleared stays cleared.
        {"a width change after a clear keeps the prompt on its row",
         10,
         4,
         "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[H\x1b[2J$ ",
         20,
         4,
         {"$", "", "", ""},
         {0, 2}},
        {"so does a narrower one", 10, 4, "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[H\x1b[2J$ ", 5, 4, {"$", "", "", ""}, {0, 2}},
        {"a taller screen pulls the scroll-back in above it",
         10,
         4,
         "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[H\x1b[2J$ ",
         10,
         5,
         {"2", "$", "", "", ""},
         {1, 2}},
        {"content below the cursor is kept", 10, 4, "a\r\nb\r\nc\x1b[1;2H", 10, 3, {"a", "b", "c"}, {0, 1}},
        // ECH leaves the line's wrap alone, so the rows still join on a wider screen.
        {"ECH to the last column keeps the wrap",
         10,
         4,
         "abcdefghijkl\x1b[1;5H\x1b[6X\x1b[2;3H",
         20,
         4,
         {"abcd      kl", "", "", ""},
         {0, 12}},
        // Without auto-wrap a cursor cut off by the new width stays on the last column.
        {"no pending wrap after a resize without auto-wrap",
         10,
         4,
         "\x1b[?1049h\x1b[?7l\x1b[1;9H",
         5,
         4,
         {"    Y", "", "", ""},
         {0, 4},
         "XY"},
        {"nor for other characters", 10, 4, "\x1b[?1049h\x1b[?7l\x1b[1;9H", 5, 4, {"    Ж", "", "", ""}, {0, 4}, "XЖ"},
    };
    // Each case starts from a fresh terminal of its own first size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal t(c.cols, c.rows);
        t.feed(c.input);
        t.resize(c.new_cols, c.new_rows);
        // An empty after string feeds nothing, so most cases check the state right after the
        // resize.
        t.feed(c.after);
        // cols() must report the new width the case asked for.
        EXPECT_EQ(t.cols(), c.new_cols);
        EXPECT_EQ(screen(t), c.rows_after);
        EXPECT_EQ(t.cursor(), c.cursor);
    }
}

// 20 characters on a width of 10 fill two rows, so with line2 the scroll-back holds 3 rows.
TEST(Terminal, ReflowKeepsTheScrollBack) {
    Terminal t(10, 3);
    t.feed("0123456789abcdefghij\r\nline2\r\nline3\r\nline4\r\nline5");
    ASSERT_EQ(t.history_size(), 3);  // the wrapped pair and line2
    t.resize(20, 3);
    // At width 20 the two rows join into one 20-character line, so the history drops to 2.
    EXPECT_EQ(t.history_size(), 2);
    EXPECT_EQ(line_text(t, -2), "0123456789abcdefghij");
    EXPECT_EQ(screen(t), (std::vector<std::string>{"line3", "line4", "line5"}));
    // Writing after a resize continues normally.
    t.feed("\r\nnext");
    EXPECT_EQ(line_text(t, 2), "next");
}

// The alternate screen is clipped rather than reflowed: narrowing to 5 cuts "abcdefghij" to
// "abcde" and does not wrap it.
TEST(Terminal, ResizeClipsTheAlternateScreen) {
    Terminal t(10, 4);
    t.feed("\x1b[?1049habcdefghij\x1b[4;1Hz");
    t.resize(5, 4);
    EXPECT_EQ(screen(t), (std::vector<std::string>{"abcde", "", "", "z"}));
    t.feed("\x1b[?1049l");
    // Leaving the alternate screen keeps the width set while on it.
    EXPECT_EQ(t.cols(), 5);
    t.resize(1, 1);  // the smallest
    t.resize(100000, 100000);
    // Sizes are clamped: a 1 x 1 resize is allowed, and 100000 x 100000 becomes kMaxCols x
    // kMaxRows.
    EXPECT_EQ(t.cols(), Terminal::kMaxCols);
    EXPECT_EQ(t.rows(), Terminal::kMaxRows);
}

}  // namespace
}  // namespace varnolt::term
