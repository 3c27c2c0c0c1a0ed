/*
 * Tests translate_key, which turns a GLFW key code and modifier bits into a KeyAction: bytes to
 * send to the host, a local command (paste, copy selection, open search), or an empty action when
 * the key sends nothing. Table-driven cases cover cursor and function keys, application cursor
 * mode, Alt as an ESC prefix, Ctrl letters chosen by keyboard layout, the keypad without NumLock,
 * and newline mode; a last test covers is_reconnect_key. PrintTo lets gtest print a failing
 * KeyAction as its kind and escaped bytes.
 */
#include "term/keys.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <ostream>

namespace varnolt::term {

// Readable failures: the kind and the bytes, escaped.
void PrintTo(const KeyAction& a, std::ostream* os) {
    *os << "{kind " << static_cast<int>(a.kind) << ", \"";
    // Bytes are read unsigned so that UTF-8 lead bytes compare as 0x80 and up rather than as
    // negative values.
    for (unsigned char c : a.bytes) {
        // Control bytes and everything from DEL upward print as \x plus hex (ESC shows as \x1b),
        // and std::dec is restored so the next number is not printed in hex.
        if (c < 0x20 || c >= 0x7F)
            *os << "\\x" << std::hex << int(c) << std::dec;
        else
            *os << c;
    }
    *os << "\"}";
}

namespace {

constexpr int kCtrl = GLFW_MOD_CONTROL, kShift = GLFW_MOD_SHIFT, kAlt = GLFW_MOD_ALT;
// Bit 16 lies above every GLFW modifier bit, so a case table can pack the app-cursor flag into
// mods; LayoutAndKeypad unpacks it before calling translate_key.
constexpr int kAppCursor = 1 << 16;  // not a GLFW modifier: the row wants application cursor keys

// Every case here must produce a Send action. Alt prefixes ESC to the whole sequence (alt up gives
// ESC ESC [A), Ctrl is dropped for cursor, Delete and Enter keys, and application cursor mode
// swaps CSI for SS3 on arrows, Home and F1 but not on Page Up.
TEST(KeyTable, Sequences) {
    struct Case {
        const char* what;
        int key, mods;
        bool app_cursor;
        std::string want;
    };
    const Case cases[] = {
        {"up", GLFW_KEY_UP, 0, false, "\x1b[A"},
        {"up app", GLFW_KEY_UP, 0, true, "\x1bOA"},
        {"ctrl up = up", GLFW_KEY_UP, kCtrl, false, "\x1b[A"},
        {"alt up", GLFW_KEY_UP, kAlt, false, "\x1b\x1b[A"},
        {"shift left unchanged", GLFW_KEY_LEFT, kShift, false, "\x1b[D"},
        {"home app", GLFW_KEY_HOME, 0, true, "\x1bOH"},
        {"end", GLFW_KEY_END, 0, false, "\x1b[F"},
        {"page up app", GLFW_KEY_PAGE_UP, 0, true, "\x1b[5~"},
        {"page down", GLFW_KEY_PAGE_DOWN, 0, false, "\x1b[6~"},
        {"insert", GLFW_KEY_INSERT, 0, false, "\x1b[2~"},
        {"delete", GLFW_KEY_DELETE, kCtrl, false, "\x1b[3~"},
        {"escape", GLFW_KEY_ESCAPE, 0, false, "\x1b"},
        {"alt escape", GLFW_KEY_ESCAPE, kAlt, false, "\x1b\x1b"},
        {"tab", GLFW_KEY_TAB, 0, false, "\t"},
        {"shift tab", GLFW_KEY_TAB, kShift, false, "\x1b[Z"},
        {"alt shift tab", GLFW_KEY_TAB, kShift | kAlt, false, "\x1b\x1b[Z"},
        {"backspace", GLFW_KEY_BACKSPACE, 0, false, "\x7f"},
        {"enter", GLFW_KEY_ENTER, 0, false, "\r"},
        {"f1 app", GLFW_KEY_F1, 0, true, "\x1bOP"},
        {"f4", GLFW_KEY_F4, 0, false, "\x1bOS"},
        {"f5", GLFW_KEY_F5, 0, false, "\x1b[15~"},
        {"f8", GLFW_KEY_F8, 0, false, "\x1b[19~"},
        {"f10", GLFW_KEY_F10, 0, false, "\x1b[21~"},
        {"f11", GLFW_KEY_F11, 0, false, "\x1b[23~"},
        {"f12", GLFW_KEY_F12, kShift, false, "\x1b[24~"},
        {"ctrl a", GLFW_KEY_A, kCtrl, false, "\x01"},
        {"ctrl c", GLFW_KEY_C, kCtrl, false, "\x03"},
        {"ctrl x", GLFW_KEY_X, kCtrl, false, "\x18"},
        {"ctrl z", GLFW_KEY_Z, kCtrl, false, "\x1a"},
        {"ctrl [", GLFW_KEY_LEFT_BRACKET, kCtrl, false, "\x1b"},
        {"ctrl ]", GLFW_KEY_RIGHT_BRACKET, kCtrl, false, "\x1d"},
        {"ctrl backslash", GLFW_KEY_BACKSLASH, kCtrl, false, "\x1c"},
        {"ctrl enter = enter", GLFW_KEY_ENTER, kCtrl, false, "\r"},
        {"ctrl alt left", GLFW_KEY_LEFT, kCtrl | kAlt, false, "\x1b\x1b[D"},
    };
    for (const Case& c : cases) {
        const KeyAction a = translate_key(c.key, c.mods, c.app_cursor);
        EXPECT_EQ(a.kind, KeyAction::Kind::Send) << c.what;
        EXPECT_EQ(a.bytes, c.want) << c.what;
    }
}

// Control letters come from the active layout when it types a Latin letter
// there, else from the physical key; the keypad without NumLock moves.
TEST(KeyTable, LayoutAndKeypad) {
    struct Case {
        const char* what;
        int key, mods;
        char32_t layout;
        KeyAction want;
    };
    // send builds a Send action; none is the default KeyAction, the same empty value
    // KeysThatSendNothing expects.
    const auto send = [](std::string bytes) { return KeyAction{KeyAction::Kind::Send, std::move(bytes)}; };
    const KeyAction none{};
    // layout is the character the active layout types on that key, and 0 means it is unknown. A
    // Latin letter from the layout picks the control code: QWERTZ's physical Y types 'z', so Ctrl
    // gives 0x1a. A non-Latin character (Cyrillic с) falls back to the physical key, while
    // punctuation on the key gives nothing. Keypad 5 has no movement and sends nothing, and with
    // NumLock the keypad sends nothing here.
    const Case cases[] = {
        {"QWERTZ ctrl z", GLFW_KEY_Y, kCtrl, U'z', send("\x1a")},
        {"QWERTZ ctrl y", GLFW_KEY_Z, kCtrl, U'y', send("\x19")},
        {"AZERTY ctrl a", GLFW_KEY_Q, kCtrl, U'a', send("\x01")},
        {"AZERTY ctrl q", GLFW_KEY_A, kCtrl, U'q', send("\x11")},
        {"Dvorak ctrl c", GLFW_KEY_I, kCtrl, U'c', send("\x03")},
        {"Dvorak ctrl on a punctuation key", GLFW_KEY_Q, kCtrl, U'\'', none},
        {"Dvorak ctrl v pastes", GLFW_KEY_PERIOD, kCtrl, U'v', KeyAction{KeyAction::Kind::Paste, {}}},
        {"Dvorak ctrl shift c copies", GLFW_KEY_I, kCtrl | kShift, U'c', KeyAction{KeyAction::Kind::CopySelection, {}}},
        {"Cyrillic ctrl c by position", GLFW_KEY_C, kCtrl, U'с', send("\x03")},
        {"Cyrillic ctrl shift c copies", GLFW_KEY_C, kCtrl | kShift, U'с',
         KeyAction{KeyAction::Kind::CopySelection, {}}},
        {"layout unknown", GLFW_KEY_Z, kCtrl, 0, send("\x1a")},
        {"keypad 8", GLFW_KEY_KP_8, 0, 0, send("\x1b[A")},
        {"keypad 8 app cursor", GLFW_KEY_KP_8, kAppCursor, 0, send("\x1bOA")},
        {"keypad 2", GLFW_KEY_KP_2, 0, 0, send("\x1b[B")},
        {"keypad 4", GLFW_KEY_KP_4, 0, 0, send("\x1b[D")},
        {"keypad 6", GLFW_KEY_KP_6, kAlt, 0, send("\x1b\x1b[C")},
        {"keypad 7", GLFW_KEY_KP_7, 0, 0, send("\x1b[H")},
        {"keypad 1", GLFW_KEY_KP_1, 0, 0, send("\x1b[F")},
        {"keypad 9", GLFW_KEY_KP_9, 0, 0, send("\x1b[5~")},
        {"keypad 3", GLFW_KEY_KP_3, 0, 0, send("\x1b[6~")},
        {"keypad 0", GLFW_KEY_KP_0, 0, 0, send("\x1b[2~")},
        {"keypad decimal", GLFW_KEY_KP_DECIMAL, 0, 0, send("\x1b[3~")},
        {"keypad 5", GLFW_KEY_KP_5, 0, 0, none},
        {"keypad 8 with NumLock types a digit", GLFW_KEY_KP_8, GLFW_MOD_NUM_LOCK, 0, none},
        {"keypad decimal with NumLock", GLFW_KEY_KP_DECIMAL, GLFW_MOD_NUM_LOCK, 0, none},
    };
    for (const Case& c : cases) {
        // Moves the packed kAppCursor bit into the app_cursor argument and clears it from mods, so
        // translate_key never sees bit 16.
        const bool app = c.mods & kAppCursor;
        EXPECT_EQ(translate_key(c.key, c.mods & ~kAppCursor, app, c.layout), c.want) << c.what;
    }
}

TEST(KeyTable, KeysThatSendNothing) {
    struct Case {
        const char* what;
        int key, mods;
    };
    // Plain letters, space, Ctrl+digit and Alt or Ctrl+Alt with a letter all give an empty action,
    // unlike Alt with a cursor key. Ctrl+Shift+Up and unmapped keys such as F13 and Print Screen
    // give one too.
    const Case cases[] = {
        {"letter (comes as text)", GLFW_KEY_A, 0},
        {"space", GLFW_KEY_SPACE, 0},
        {"ctrl space", GLFW_KEY_SPACE, kCtrl},
        {"ctrl digit", GLFW_KEY_2, kCtrl},
        {"ctrl alt letter", GLFW_KEY_A, kCtrl | kAlt},
        {"alt letter", GLFW_KEY_A, kAlt},
        {"ctrl shift letter", GLFW_KEY_A, kCtrl | kShift},
        {"ctrl shift up", GLFW_KEY_UP, kCtrl | kShift},
        {"f13", GLFW_KEY_F13, 0},
        {"print screen", GLFW_KEY_PRINT_SCREEN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(translate_key(c.key, c.mods, false), KeyAction{}) << c.what;
}

// In newline mode (LNM) Return sends CR LF, as a VT100 does; otherwise CR.
TEST(KeyTable, ReturnInNewlineMode) {
    struct Case {
        const char* what;
        int key, mods;
        bool newline;
        std::string want;
    };
    // newline is the fifth argument. Alt still prefixes ESC to the CR LF pair, and keys other than
    // Enter and keypad Enter are unaffected.
    const Case cases[] = {
        {"enter", GLFW_KEY_ENTER, 0, true, "\r\n"},
        {"keypad enter", GLFW_KEY_KP_ENTER, 0, true, "\r\n"},
        {"ctrl enter", GLFW_KEY_ENTER, kCtrl, true, "\r\n"},
        {"alt enter", GLFW_KEY_ENTER, kAlt, true, "\x1b\r\n"},
        {"enter, mode reset", GLFW_KEY_ENTER, 0, false, "\r"},
        {"other keys unchanged", GLFW_KEY_TAB, 0, true, "\t"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(translate_key(c.key, c.mods, false, 0, c.newline), (KeyAction{KeyAction::Kind::Send, c.want}))
            << c.what;
}

TEST(KeyTable, LocalCommands) {
    EXPECT_EQ(translate_key(GLFW_KEY_C, kCtrl | kShift, false).kind, KeyAction::Kind::CopySelection);
    EXPECT_EQ(translate_key(GLFW_KEY_F, kCtrl | kShift, false).kind, KeyAction::Kind::OpenSearch);
    // Ctrl+Shift+F opens search even when the layout types a Cyrillic 'а' on that key.
    EXPECT_EQ(translate_key(GLFW_KEY_F, kCtrl | kShift, false, U'а').kind, KeyAction::Kind::OpenSearch);
    EXPECT_EQ(translate_key(GLFW_KEY_F, kCtrl, false).kind, KeyAction::Kind::Send);  // Ctrl+F stays the shell's
    EXPECT_EQ(translate_key(GLFW_KEY_V, kCtrl, false).kind, KeyAction::Kind::Paste);
    EXPECT_EQ(translate_key(GLFW_KEY_INSERT, kShift, false).kind, KeyAction::Kind::Paste);
    // Ctrl+Shift+V is not a paste shortcut and yields no action at all.
    EXPECT_EQ(translate_key(GLFW_KEY_V, kCtrl | kShift, false).kind, KeyAction::Kind::None);
}

// Only R with no modifier or with Shift alone counts; Ctrl, Alt or Super make it an ordinary key.
TEST(KeyTable, ReconnectKeyIsThePhysicalR) {
    EXPECT_TRUE(is_reconnect_key(GLFW_KEY_R, 0));
    EXPECT_TRUE(is_reconnect_key(GLFW_KEY_R, kShift));
    EXPECT_FALSE(is_reconnect_key(GLFW_KEY_R, kCtrl));
    EXPECT_FALSE(is_reconnect_key(GLFW_KEY_R, kAlt));
    EXPECT_FALSE(is_reconnect_key(GLFW_KEY_R, GLFW_MOD_SUPER));
    EXPECT_FALSE(is_reconnect_key(GLFW_KEY_T, 0));
}

}  // namespace
}  // namespace varnolt::term
