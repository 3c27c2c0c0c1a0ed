#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <variant>

#include "base/text.h"
#include "term/term_view.h"
#include "view_fixture.h"

namespace varnolt::term {
namespace {

using testing::HeadlessGui;

std::string line_text(const Terminal& t, int line) {
    std::string out;
    for (const Cell& c : t.line(line)) {
        if (c.spacer()) continue;
        if (c.empty())
            out += ' ';
        else
            t.append_utf8(c, out);
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> inputs(TermView& v) {
    std::vector<std::string> out;
    for (auto& c : v.take_commands())
        if (auto* in = std::get_if<InputCommand>(&c)) out.push_back(in->bytes);
    return out;
}

std::string clipboard() {
    const char* text = ImGui::GetClipboardText();
    return text ? text : "";
}

std::vector<ResizeCommand> resizes(TermView& v) {
    std::vector<ResizeCommand> out;
    for (auto& c : v.take_commands())
        if (auto* r = std::get_if<ResizeCommand>(&c)) out.push_back(*r);
    return out;
}

TEST(TermView, RepliesAreSentAfterTheChunkInRequestOrder) {
    TermView v;
    v.feed_output("ab\x1b[6nc\x1b[2;5H\x1b[6n");
    EXPECT_EQ(inputs(v), (std::vector<std::string>{"\x1b[1;3R", "\x1b[2;5R"}));
    // Titles, clipboard requests, colour queries and the bell get no answer.
    v.feed_output("\x1b]0;title\x07\x1b]52;c;aGk=\x07\x1b]52;c;?\x07\x1b]11;?\x07\x07\x1b[14t");
    EXPECT_TRUE(v.take_commands().empty());
}

TEST(TermView, NoticeIsCleanedAndTaggedOnALineOfItsOwn) {
    TermView v;
    v.feed_output("prompt$ ");
    v.write_notice("bad\x1b[31m name\r\nnext");
    const Terminal& t = v.terminal();
    EXPECT_EQ(line_text(t, 0), "prompt$");
    EXPECT_EQ(line_text(t, 1), "[varnolt] bad[31m namenext");
    EXPECT_EQ(t.line(1)[0].fg, Color::indexed(6));
    EXPECT_EQ(t.line(1)[10].fg, Color());
    EXPECT_EQ(t.cursor().line, 2);
    EXPECT_EQ(t.cursor().col, 0);
}

class ViewFrames : public ::testing::Test {
protected:
    void show(float w = 800, float h = 480, bool input_enabled = true) {
        gui.frame([&] { view.show({settings, input_enabled, input, nullptr}); }, w, h);
        input.events.clear();
    }
    CellMetrics metrics() const { return cell_metrics(ImGui::GetFont(), settings.font_size); }

    HeadlessGui gui;
    Settings settings;
    shell::FrameInput input;
    TermView view;
};

// Whatever the host left open (a string, a sequence, half a character), a
// notice shows on a line of its own.
TEST(TermView, NoticeEndsWhatTheHostLeftOpen) {
    const struct {
        const char* name;
        std::string output;
    } cases[] = {
        {"device control string", "prompt$ \x1bPq#0;2;0;0;0"},
        {"application program command", "prompt$ \x1b_Gf=100"},
        {"operating system command", "prompt$ \x1b]2;title"},
        {"control sequence", "prompt$ \x1b[1;"},
        {"half a character", "prompt$ \xd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TermView v;
        v.feed_output(c.output);
        v.write_notice("hello");
        v.feed_output("after");
        const Terminal& t = v.terminal();
        EXPECT_EQ(line_text(t, 0), "prompt$");
        EXPECT_EQ(line_text(t, 1), "[varnolt] hello");
        EXPECT_EQ(line_text(t, 2), "after");
    }
}

TEST_F(ViewFrames, ResizeIsSentOnlyWhenTheGridChanges) {
    settings.font_size = 13;  // the default font's own size: cells are 7 x 13
    show(700, 390);
    EXPECT_EQ(resizes(view), (std::vector<ResizeCommand>{{100, 30}}));
    EXPECT_EQ(view.terminal().cols(), 100);
    show(703, 395);  // less than one cell more
    EXPECT_TRUE(view.take_commands().empty());
    show(707, 395);
    EXPECT_EQ(resizes(view), (std::vector<ResizeCommand>{{101, 30}}));
    show(700, 30);  // too low for three rows: two rows, never fewer
    EXPECT_EQ(resizes(view), (std::vector<ResizeCommand>{{100, 2}}));
}

TEST_F(ViewFrames, KeysTextAndTheClosedSession) {
    show();
    view.take_commands();
    view.feed_output("hello");
    view.terminal().start_selection(SelectionKind::Lines, {0, 0}, Side::Left);
    input.events = {HeadlessGui::key(GLFW_KEY_C, GLFW_MOD_CONTROL), HeadlessGui::key(GLFW_KEY_UP, GLFW_MOD_ALT)};
    show();
    // Ctrl+C interrupts even with a selection, which stays.
    EXPECT_EQ(inputs(view), (std::vector<std::string>{"\x03", "\x1b\x1b[A"}));
    EXPECT_TRUE(view.terminal().selection_range().has_value());

    input.events = {HeadlessGui::key(GLFW_KEY_C, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT)};
    show();
    EXPECT_TRUE(view.take_commands().empty());
    EXPECT_EQ(clipboard(), "hello\n");

    input.events = {HeadlessGui::text(U'ж')};
    show();
    EXPECT_EQ(inputs(view), (std::vector<std::string>{"ж"}));
    EXPECT_FALSE(view.terminal().selection_range().has_value());

    view.closed = true;
    // The key that types "к" on a Cyrillic layout is the physical R.
    input.events = {HeadlessGui::text(U'к'), HeadlessGui::key(GLFW_KEY_ENTER), HeadlessGui::key(GLFW_KEY_R)};
    show();
    EXPECT_TRUE(view.take_commands().empty());
    EXPECT_TRUE(view.reconnect_requested);

    // Where the layout puts R on another key (Dvorak: the O position), the
    // typed character counts; with Alt it does not.
    view.reconnect_requested = false;
    input.events = {HeadlessGui::key(GLFW_KEY_O, GLFW_MOD_ALT), HeadlessGui::text(U'r')};
    show();
    EXPECT_FALSE(view.reconnect_requested);
    input.events = {HeadlessGui::key(GLFW_KEY_O), HeadlessGui::text(U'r')};
    show();
    EXPECT_TRUE(view.reconnect_requested);
}

TEST_F(ViewFrames, TabStaysInTheTerminalInsteadOfFocusingATextField) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    char field[32] = "";
    const auto frame = [&] {
        gui.frame([&] {
            ImGui::InputText("##field", field, sizeof field);
            view.show({settings, true, input, nullptr});
        });
        input.events.clear();
    };
    frame();
    view.take_commands();
    io.KeysDown[GLFW_KEY_TAB] = true;
    input.events = {HeadlessGui::key(GLFW_KEY_TAB)};
    frame();
    io.KeysDown[GLFW_KEY_TAB] = false;
    frame();
    frame();
    EXPECT_FALSE(io.WantTextInput);
    EXPECT_TRUE(view.has_focus());
    EXPECT_EQ(inputs(view), (std::vector<std::string>{"\t"}));

    // Ctrl+Tab reaches the shell as Tab and opens no window switcher.
    io.KeyCtrl = true;
    io.KeysDown[GLFW_KEY_TAB] = true;
    input.events = {HeadlessGui::key(GLFW_KEY_TAB, GLFW_MOD_CONTROL)};
    frame();
    EXPECT_EQ(ImGui::GetCurrentContext()->NavWindowingTarget, nullptr);
    io.KeysDown[GLFW_KEY_TAB] = false;
    io.KeyCtrl = false;
    frame();
    EXPECT_FALSE(io.WantTextInput);
    EXPECT_EQ(inputs(view), (std::vector<std::string>{"\t"}));
}

TEST_F(ViewFrames, DisabledInputStillScrollsWithTheWheel) {
    show();
    for (int i = 0; i < 100; ++i) view.feed_output("line\r\n");
    input.events = {HeadlessGui::text(U'x')};
    ImGui::GetIO().MousePos = ImVec2(100, 100);
    show(800, 480, false);
    ImGui::GetIO().MouseWheel = 1;
    show(800, 480, false);
    EXPECT_TRUE(inputs(view).empty());
    EXPECT_EQ(view.terminal().display_offset(), 3);
    ImGui::GetIO().MouseWheel = -2;
    show(800, 480, false);
    EXPECT_EQ(view.terminal().display_offset(), 0);
    // Typing returns to the live screen.
    view.terminal().scroll_display(5);
    input.events = {HeadlessGui::text(U'x')};
    show();
    EXPECT_EQ(view.terminal().display_offset(), 0);
}

TEST_F(ViewFrames, MultiLinePasteWaitsForConfirmation) {
    show();
    view.take_commands();
    ImGui::SetClipboardText("echo one\n");
    input.events = {HeadlessGui::key(GLFW_KEY_V, GLFW_MOD_CONTROL), HeadlessGui::text(U'z')};
    show();
    ASSERT_TRUE(view.pending_paste().has_value());
    EXPECT_TRUE(view.take_commands().empty());  // the held paste also holds the keys after it
    input.events = {HeadlessGui::key(GLFW_KEY_TAB), HeadlessGui::key(GLFW_KEY_LEFT), HeadlessGui::key(GLFW_KEY_ENTER)};
    show();
    EXPECT_FALSE(view.pending_paste().has_value());
    EXPECT_EQ(inputs(view), (std::vector<std::string>{"echo one\n"}));

    // Cancelled: nothing is sent.
    ImGui::SetClipboardText("a\nb");
    input.events = {HeadlessGui::key(GLFW_KEY_INSERT, GLFW_MOD_SHIFT)};
    show();
    input.events = {HeadlessGui::key(GLFW_KEY_TAB), HeadlessGui::key(GLFW_KEY_ENTER)};
    show();
    EXPECT_FALSE(view.pending_paste().has_value());
    EXPECT_TRUE(view.take_commands().empty());
}

// Keys typed before the paste in the same frame are the shell's, not the dialog's.
TEST_F(ViewFrames, PasteDialogTakesOnlyTheKeysAfterThePaste) {
    const struct {
        const char* name;
        std::vector<shell::InputEvent> events;
        bool held;
        std::vector<std::string> sent;
    } cases[] = {
        {"enter before",
         {HeadlessGui::key(GLFW_KEY_ENTER), HeadlessGui::key(GLFW_KEY_V, GLFW_MOD_CONTROL)},
         true,
         {"\r"}},
        {"escape before",
         {HeadlessGui::key(GLFW_KEY_ESCAPE), HeadlessGui::key(GLFW_KEY_V, GLFW_MOD_CONTROL)},
         true,
         {"\x1b"}},
        {"enter after",
         {HeadlessGui::key(GLFW_KEY_V, GLFW_MOD_CONTROL), HeadlessGui::key(GLFW_KEY_ENTER)},
         false,
         {"a\nb"}},
        {"escape after",
         {HeadlessGui::key(GLFW_KEY_V, GLFW_MOD_CONTROL), HeadlessGui::key(GLFW_KEY_ESCAPE)},
         false,
         {}},
    };
    show();
    view.take_commands();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImGui::SetClipboardText("a\nb");
        input.events = c.events;
        show();
        EXPECT_EQ(view.pending_paste().has_value(), c.held);
        EXPECT_EQ(inputs(view), c.sent);
        if (c.held) {
            input.events = {HeadlessGui::key(GLFW_KEY_ESCAPE)};
            show();
            EXPECT_FALSE(view.pending_paste().has_value());
            EXPECT_TRUE(inputs(view).empty());
        }
    }
}

// A right click pastes into a live session only.
TEST_F(ViewFrames, RightClickPasteNeedsALiveSession) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(100, 100);
    show();
    view.take_commands();
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        view.closed = closed;
        for (const char* clip : {"one line", "two\nlines"}) {
            ImGui::SetClipboardText(clip);
            io.MouseDown[1] = true;
            show();
            io.MouseDown[1] = false;
            show();
            const bool held = view.pending_paste().has_value();
            const std::vector<std::string> sent = inputs(view);
            if (closed) {
                EXPECT_FALSE(held);
                EXPECT_TRUE(sent.empty());
            } else {
                EXPECT_EQ(held, std::string(clip).find('\n') != std::string::npos);
                EXPECT_EQ(sent.size(), held ? 0u : 1u);
            }
            if (held) {
                input.events = {HeadlessGui::key(GLFW_KEY_ESCAPE)};
                show();
            }
        }
    }
}

// Ctrl+letter follows the letter of the active layout (Latin layouts), else
// the physical key (Cyrillic); Alt puts ESC before what the key types.
TEST_F(ViewFrames, KeysFollowTheLayout) {
    const struct {
        const char* name;
        shell::InputEvent event;
        std::string sent;
    } cases[] = {
        {"QWERTZ Ctrl+Z", HeadlessGui::key(GLFW_KEY_Y, GLFW_MOD_CONTROL, U'z'), "\x1a"},
        {"AZERTY Ctrl+A", HeadlessGui::key(GLFW_KEY_Q, GLFW_MOD_CONTROL, U'a'), "\x01"},
        {"Dvorak Ctrl+C", HeadlessGui::key(GLFW_KEY_I, GLFW_MOD_CONTROL, U'c'), "\x03"},
        {"Cyrillic Ctrl+Z by position", HeadlessGui::key(GLFW_KEY_Z, GLFW_MOD_CONTROL, U'я'), "\x1a"},
        {"Alt+b", HeadlessGui::text(U'b', GLFW_MOD_ALT),
         "\x1b"
         "b"},
        {"Alt+Shift+.", HeadlessGui::text(U'>', GLFW_MOD_ALT | GLFW_MOD_SHIFT), "\x1b>"},
        {"Alt+ф", HeadlessGui::text(U'ф', GLFW_MOD_ALT), "\x1b\xd1\x84"},
        {"AltGr (Ctrl+Alt) types plainly", HeadlessGui::text(U'@', GLFW_MOD_CONTROL | GLFW_MOD_ALT), "@"},
        {"keypad 8 without NumLock", HeadlessGui::key(GLFW_KEY_KP_8), "\x1b[A"},
    };
    show();
    view.take_commands();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        input.events = {c.event};
        show();
        EXPECT_EQ(inputs(view), std::vector<std::string>{c.sent});
    }
}

TEST_F(ViewFrames, BracketedPasteOfOneLineGoesStraightThrough) {
    show();
    view.take_commands();
    view.feed_output("\x1b[?2004h");
    ImGui::SetClipboardText("rm x\x1b[201~; reboot\n");
    input.events = {HeadlessGui::key(GLFW_KEY_V, GLFW_MOD_CONTROL)};
    show();
    EXPECT_FALSE(view.pending_paste().has_value());
    EXPECT_EQ(inputs(view), (std::vector<std::string>{"\x1b[200~rm x[201~; reboot\n\x1b[201~"}));
}

TEST_F(ViewFrames, DraggingAboveTheAreaScrollsBackOneLinePerFrame) {
    settings.font_size = 13;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(300, 200);
    show(700, 390);  // 100 x 30 cells of 7 x 13, area from y = 0
    for (int i = 0; i < 60; ++i) view.feed_output("row " + std::to_string(i) + "\r\n");
    io.MouseDown[0] = true;
    show(700, 390);
    io.MousePos = ImVec2(300, 100);
    show(700, 390);  // the drag starts
    EXPECT_TRUE(view.terminal().selection_range().has_value());
    io.MousePos = ImVec2(30, -20);
    for (int i = 0; i < 4; ++i) show(700, 390);
    EXPECT_EQ(view.terminal().display_offset(), 4);
    const auto range = view.terminal().selection_range();
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first.line, -4);  // the top visible line
    io.MouseDown[0] = false;
    show(700, 390);
    // Auto-copy at the end of the drag: from the pointer's cell on the top line.
    EXPECT_EQ(clipboard().substr(0, 10), "27\nrow 28\n");
}

// --- Drawing rules, read from the frame's paint plan ----------------------

class Paint : public ::testing::Test {
protected:
    FramePaint plan(TermView& v, bool focused = true, const std::function<void(DrawParams&)>& tweak = {}) {
        DrawParams p;
        p.metrics = {10, 20};
        p.rows = v.terminal().rows();
        p.scheme = &kSchemes[0];
        p.focused = focused;
        if (tweak) tweak(p);
        FramePaint out;
        plan_frame(v.terminal(), p, out);
        return out;
    }
    TermView view;
};

TEST_F(Paint, CjkCharacterSplitsARunAndTakesTwoCells) {
    view.feed_output("ab│жx\x1b[41m中\x1b[0myz");
    const FramePaint f = plan(view);
    ASSERT_EQ(f.runs.size(), 3u);
    EXPECT_EQ(f.runs[0].text, "ab│жx");
    EXPECT_EQ(f.runs[1].text, "中");
    EXPECT_EQ(f.runs[1].col, 5);
    // Empty cells are spaces of the default colours and join the run.
    EXPECT_EQ(f.runs[2].text, "yz" + std::string(71, ' '));
    EXPECT_EQ(f.runs[2].col, 7);
    EXPECT_FLOAT_EQ(f.runs[2].x, 70);
    ASSERT_EQ(f.backgrounds.size(), 1u);
    EXPECT_FLOAT_EQ(f.backgrounds[0].x0, 50);
    EXPECT_FLOAT_EQ(f.backgrounds[0].x1, 70);
    EXPECT_EQ(f.backgrounds[0].color, kSchemes[0].ansi[1]);
}

// Characters with combining marks are drawn by their text: the table that
// keeps them numbers them, and the 10th or 33rd is no tab or space.
TEST_F(Paint, EveryCombinedCharacterIsDrawn) {
    std::string out;
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        std::string cell(1, static_cast<char>('a' + i % 26));
        append_utf8(cell, static_cast<char32_t>(0x300 + i / 26));
        out += cell;
        texts.push_back(cell);
    }
    view.feed_output(out);
    const FramePaint f = plan(view);
    std::vector<std::string> drawn;
    for (const TextPaint& r : f.runs) {
        EXPECT_TRUE(r.visible) << r.text;
        drawn.push_back(r.text);
    }
    EXPECT_EQ(drawn, texts);
}

TEST_F(Paint, InverseSelectionUnderlineAndHostBackground) {
    view.feed_output("\x1b[7mI\x1b[0m \x1b[4m  \x1b[0m   \x1b[31mS");
    view.terminal().start_selection(SelectionKind::Simple, {0, 7}, Side::Left);
    view.terminal().update_selection({0, 7}, Side::Right);
    const FramePaint f = plan(view);
    const Scheme& s = kSchemes[0];
    ASSERT_EQ(f.backgrounds.size(), 2u);
    EXPECT_EQ(f.backgrounds[0].color, s.foreground);  // inverse of the defaults
    EXPECT_EQ(f.backgrounds[1].color, s.selection);
    EXPECT_FLOAT_EQ(f.backgrounds[1].x0, 70);
    ASSERT_EQ(f.runs.size(), 3u);
    EXPECT_EQ(f.runs[0].text, "I");
    EXPECT_EQ(f.runs[0].color, s.background);
    // The underlined spaces paint their line; the plain spaces paint nothing.
    EXPECT_EQ(f.runs[1].text, "  ");
    EXPECT_TRUE(f.runs[1].underline);
    EXPECT_FALSE(f.runs[1].visible);
    EXPECT_FLOAT_EQ(f.runs[1].width, 20);
    // Selected, the red S takes the scheme foreground and joins the plain spaces.
    EXPECT_EQ(f.runs[2].text.substr(0, 5), "   S ");
    EXPECT_EQ(f.runs[2].color, s.foreground);

    view.feed_output("\x1b]11;rgb:20/30/40\x07");
    const FramePaint host = plan(view);
    // Every default-background cell now paints the host's colour.
    EXPECT_EQ(host.backgrounds.size(), static_cast<std::size_t>(80 * 24));
    EXPECT_EQ(host.backgrounds.back().color, (Rgb{0x20, 0x30, 0x40}));
}

TEST_F(Paint, CursorFollowsTheScrolledBackView) {
    for (int i = 0; i < 30; ++i) view.feed_output("\r\nline");
    view.feed_output("\x1b[20;3H");
    view.terminal().scroll_display(3);
    FramePaint f = plan(view);
    ASSERT_TRUE(f.cursor.has_value());
    EXPECT_FLOAT_EQ(f.cursor->y0, (19 + 3) * 20);
    EXPECT_FLOAT_EQ(f.cursor->x0, 20);
    EXPECT_EQ(f.cursor->alpha, 179);
    EXPECT_EQ(f.cursor->color, (Rgb{0x94, 0x94, 0x94}));  // d4 * 0.7, rounded
    EXPECT_FALSE(f.cursor->outline);

    view.feed_output("\x1b[22;3H");
    EXPECT_FALSE(plan(view).cursor.has_value());  // 22 + 3 is past the last row

    view.terminal().scroll_to_bottom();
    view.feed_output("\x1b[1;1H中\x1b[1;2H");  // on the spacer half: drawn one column left
    f = plan(view, false);
    ASSERT_TRUE(f.cursor.has_value());
    EXPECT_FLOAT_EQ(f.cursor->x0, 0);
    EXPECT_TRUE(f.cursor->outline);
    EXPECT_EQ(f.cursor->color, kSchemes[0].foreground);

    view.feed_output("\x1b[?25l");
    EXPECT_FALSE(plan(view).cursor.has_value());
}

// DECSCNM: the default colours swap on the whole screen, the area around
// the cells included; cells with colours of their own keep them.
TEST_F(Paint, ReverseScreenSwapsTheDefaultColours) {
    const Scheme& s = kSchemes[0];
    view.feed_output("\x1b[?5hA\x1b[7mB\x1b[0;41mC");
    FramePaint f = plan(view);
    EXPECT_EQ(f.background, s.foreground);
    ASSERT_EQ(f.runs.size(), 3u);
    EXPECT_EQ(f.runs[0].color, s.background);  // A: default text, reversed
    EXPECT_EQ(f.runs[1].color, s.foreground);  // B: inverse again
    EXPECT_EQ(f.runs[2].color, s.background);  // C: default text on red
    ASSERT_EQ(f.backgrounds.size(), 2u);
    EXPECT_EQ(f.backgrounds[0].color, s.background);
    EXPECT_EQ(f.backgrounds[1].color, s.ansi[1]);
    ASSERT_TRUE(f.cursor.has_value());
    EXPECT_EQ(f.cursor->color, (Rgb{0x12, 0x13, 0x15}));  // the scheme background, dimmed: it shows on the light area

    view.feed_output("\x1b[?5l");
    f = plan(view);
    EXPECT_EQ(f.background, s.background);
    EXPECT_EQ(f.runs[0].color, s.foreground);
}

// Bold text is a run of its own (drawn with the bold face) and, when asked,
// takes the bright variant of the first eight colours, as xterm draws it.
TEST_F(Paint, BoldRunsAndBrightColours) {
    const Scheme& s = kSchemes[0];
    view.feed_output("\x1b[1;31mA\x1b[22mB\x1b[1;38;5;100mC\x1b[39mD\x1b[0m");
    FramePaint f = plan(view, true, [](DrawParams& p) { p.bold_bright = true; });
    ASSERT_GE(f.runs.size(), 4u);
    EXPECT_EQ(f.runs[0].color, s.ansi[9]);
    EXPECT_TRUE(f.runs[0].bold);
    EXPECT_EQ(f.runs[1].color, s.ansi[1]);
    EXPECT_FALSE(f.runs[1].bold);
    EXPECT_EQ(f.runs[2].color, default_palette(100, s));  // beyond the first eight: as it is
    EXPECT_EQ(f.runs[3].color, s.foreground);             // the default colour too
    EXPECT_TRUE(f.runs[3].bold);
    f = plan(view);
    EXPECT_EQ(f.runs[0].color, s.ansi[1]);
}

// DECDWL and DECDHL: every cell twice as wide (the cursor too); a
// double-height line is marked as its top or bottom half.
TEST_F(Paint, DoubleSizeLinesDrawCellsTwiceAsWide) {
    view.feed_output("\x1b#6a\x1b[41mb\x1b[0m\r\n\x1b#3cd\r\n\x1b#4cd");
    const FramePaint f = plan(view);
    ASSERT_GE(f.runs.size(), 3u);
    EXPECT_EQ(f.runs[0].size, LineSize::DoubleWidth);
    EXPECT_EQ(f.runs[0].text, "ab" + std::string(38, ' '));  // half of the 80 columns
    EXPECT_FLOAT_EQ(f.runs[0].width, 40 * 20);
    EXPECT_EQ(f.runs[1].size, LineSize::DoubleTop);
    EXPECT_EQ(f.runs[2].size, LineSize::DoubleBottom);
    ASSERT_EQ(f.backgrounds.size(), 1u);
    EXPECT_FLOAT_EQ(f.backgrounds[0].x0, 20);
    EXPECT_FLOAT_EQ(f.backgrounds[0].x1, 40);
    ASSERT_TRUE(f.cursor.has_value());
    EXPECT_FLOAT_EQ(f.cursor->x0, 2 * 20);
    EXPECT_FLOAT_EQ(f.cursor->x1, 3 * 20);
}

TEST_F(Paint, SearchMatchesAreHighlightedTheCurrentOneDistinctly) {
    view.feed_output("one two \x1b[7mone\x1b[0m");
    Search search;
    search.set_query(U"ONE", false);
    search.update(view.terminal());
    search.select_from(100);
    ASSERT_EQ(search.current(), 1);
    const FramePaint f = plan(view, true, [&](DrawParams& p) { p.search = &search; });
    ASSERT_EQ(f.backgrounds.size(), 6u);
    EXPECT_EQ(f.backgrounds[0].color, kMatchBackground);
    EXPECT_FLOAT_EQ(f.backgrounds[2].x0, 20);
    EXPECT_EQ(f.backgrounds[3].color, kCurrentMatchBackground);  // over the inverse too
    EXPECT_FLOAT_EQ(f.backgrounds[3].x0, 80);
    EXPECT_EQ(f.runs[0].text, "one");
    EXPECT_EQ(f.runs[0].color, kMatchText);
    // The selection still shows over a match.
    view.terminal().start_selection(SelectionKind::Simple, {0, 0}, Side::Left);
    view.terminal().update_selection({0, 0}, Side::Right);
    EXPECT_EQ(plan(view, true, [&](DrawParams& p) { p.search = &search; }).backgrounds[0].color, kSchemes[0].selection);
}

// Ctrl+Shift+F opens the bar; typing finds every match, the nearest above
// the bottom first, and the view scrolls to it; Enter goes up, Shift+Enter
// down; Escape closes the bar and returns to the bottom. Nothing of it
// reaches the host.
TEST_F(ViewFrames, SearchBarFindsMovesAndCloses) {
    settings.font_size = 13;  // cells 7 x 13: 100 x 30 in 700 x 390
    for (int i = 0; i < 100; ++i) view.feed_output("row " + std::to_string(i) + "\r\n");
    show(700, 390);
    view.take_commands();
    input.events.push_back(HeadlessGui::key(GLFW_KEY_F, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT));
    show(700, 390);
    ASSERT_TRUE(view.search_bar().open);
    show(700, 390);
    show(700, 390);
    EXPECT_TRUE(view.search_bar().field_active);  // the text field has the keyboard

    ImGui::GetIO().AddInputCharactersUTF8("ROW 1");  // typed: "row 1" and "row 10" to "row 19"
    show(700, 390);
    EXPECT_EQ(view.search_status(), "11 из 11");
    EXPECT_TRUE(inputs(view).empty());  // the host got none of it
    const Terminal& t = view.terminal();
    const auto shown_line = [&] {  // the current match's line, as the screen row showing it
        const Search& s = view.search_bar().search;
        if (s.current() < 0) return -1000;
        const SearchMatch& m = s.matches()[s.current()];
        return static_cast<int>(m.first_line - t.first_absolute_line() - t.history_size()) + t.display_offset();
    };
    EXPECT_EQ(shown_line(), 10);  // scrolled to it: a third down

    input.events.push_back(HeadlessGui::key(GLFW_KEY_ENTER));
    show(700, 390);
    EXPECT_EQ(view.search_status(), "10 из 11");
    show(700, 390);
    input.events.push_back(HeadlessGui::key(GLFW_KEY_ENTER, GLFW_MOD_SHIFT));
    show(700, 390);
    EXPECT_EQ(view.search_status(), "11 из 11");
    show(700, 390);
    EXPECT_GE(shown_line(), 0);

    input.events.push_back(HeadlessGui::key(GLFW_KEY_ESCAPE));
    show(700, 390);
    EXPECT_FALSE(view.search_bar().open);
    EXPECT_EQ(t.display_offset(), 0);
    EXPECT_TRUE(inputs(view).empty());
}

// With the terminal holding the keyboard, F3 and Shift+F3 move between the
// matches while the bar is open, and are the host's keys otherwise.
TEST_F(ViewFrames, F3MovesBetweenMatchesWhileTheBarIsOpen) {
    for (int i = 0; i < 5; ++i) view.feed_output("x\r\n");
    shell::FrameInput keys;
    keys.events = {HeadlessGui::key(GLFW_KEY_F3)};
    view.handle_events(keys, settings);
    EXPECT_EQ(inputs(view), std::vector<std::string>{"\x1bOR"});

    keys.events = {HeadlessGui::key(GLFW_KEY_F, GLFW_MOD_CONTROL | GLFW_MOD_SHIFT)};
    view.handle_events(keys, settings);
    ASSERT_TRUE(view.search_bar().open);
    view.set_search("x", false);
    EXPECT_EQ(view.search_status(), "5 из 5");
    keys.events = {HeadlessGui::key(GLFW_KEY_F3), HeadlessGui::key(GLFW_KEY_F3)};
    view.handle_events(keys, settings);
    EXPECT_EQ(view.search_status(), "3 из 5");
    keys.events = {HeadlessGui::key(GLFW_KEY_F3, GLFW_MOD_SHIFT)};
    view.handle_events(keys, settings);
    EXPECT_EQ(view.search_status(), "4 из 5");
    EXPECT_TRUE(inputs(view).empty());
    view.set_search("nothing like it", true);
    EXPECT_EQ(view.search_status(), "нет совпадений");
    view.close_search();
    EXPECT_EQ(view.search_status(), "");
}

// Whatever the host sends and however the window is sized, drawing stays
// within the grid (ASan and UBSan watch the walk).
TEST_F(ViewFrames, HostileOutputAndResizeStormsDrawSafely) {
    std::uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // clang-format off
    const char* pieces[] = {"\x1b[", "\x1b]", "\x1b[?1049h", "\x1b[?1049l", "\x1b[2J", "\x1b[999;999H", "中", "\xcc\x81",
                            "\xff", "\x1b[7;4;8m", "\r\n", "\x1b[38;5;300m", "\x1b]11;rgb:ff/00/00\x07", "\x1b[S",
                            "\x1b[1;2r", "\t", "x", "\x1b[6n", "\x1b[41m ", "\x1bM"};
    // clang-format on
    ImGuiIO& io = ImGui::GetIO();
    for (int round = 0; round < 200; ++round) {
        std::string chunk;
        for (int i = 0; i < 40; ++i) chunk += pieces[next() % std::size(pieces)];
        view.feed_output(chunk);
        if (round % 7 == 0) view.terminal().scroll_display(static_cast<int>(next() % 20) - 10);
        io.MousePos = ImVec2(static_cast<float>(next() % 900) - 50, static_cast<float>(next() % 600) - 50);
        io.MouseDown[0] = next() % 3 == 0;
        show(static_cast<float>(40 + next() % 760), static_cast<float>(40 + next() % 440));
        view.take_commands();
    }
    io.MouseDown[0] = false;
    EXPECT_GE(view.cols(), 2);
}

TEST(Layout, GridSizeAndWheelRounding) {
    const CellMetrics m{7, 13};
    EXPECT_EQ(grid_size_for(700, 390, m), (std::pair<std::uint16_t, std::uint16_t>{100, 30}));
    EXPECT_EQ(grid_size_for(0, -5, m), (std::pair<std::uint16_t, std::uint16_t>{2, 2}));
    EXPECT_EQ(wheel_lines(1.5f), 2);
    EXPECT_EQ(wheel_lines(-1.5f), -2);
    EXPECT_EQ(wheel_lines(0.49f), 0);
}

}  // namespace
}  // namespace varnolt::term
