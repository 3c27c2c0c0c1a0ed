#include "term/keys.h"

#include <GLFW/glfw3.h>

namespace varnolt::term {

namespace {

constexpr char kEsc = '\x1b';

// The fixed part of the table; modifiers other than Alt never change it.
std::string table_sequence(int key, int mods, bool app_cursor, bool newline) {
    const auto cursor = [&](char letter) { return std::string{kEsc, app_cursor ? 'O' : '[', letter}; };
    const auto tilde = [](const char* number) { return std::string{kEsc, '['} + number + "~"; };
    switch (key) {
        case GLFW_KEY_UP:
            return cursor('A');
        case GLFW_KEY_DOWN:
            return cursor('B');
        case GLFW_KEY_RIGHT:
            return cursor('C');
        case GLFW_KEY_LEFT:
            return cursor('D');
        case GLFW_KEY_HOME:
            return cursor('H');
        case GLFW_KEY_END:
            return cursor('F');
        case GLFW_KEY_INSERT:
            return tilde("2");
        case GLFW_KEY_DELETE:
            return tilde("3");
        case GLFW_KEY_PAGE_UP:
            return tilde("5");
        case GLFW_KEY_PAGE_DOWN:
            return tilde("6");
        case GLFW_KEY_ESCAPE:
            return std::string{kEsc};
        case GLFW_KEY_TAB:
            return (mods & GLFW_MOD_SHIFT) ? std::string{kEsc, '[', 'Z'} : std::string{'\t'};
        case GLFW_KEY_BACKSPACE:
            return std::string{'\x7f'};
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER:
            // In newline mode (LNM) Return sends CR LF, as on a VT100.
            return newline ? std::string{'\r', '\n'} : std::string{'\r'};
        case GLFW_KEY_F1:
            return std::string{kEsc, 'O', 'P'};
        case GLFW_KEY_F2:
            return std::string{kEsc, 'O', 'Q'};
        case GLFW_KEY_F3:
            return std::string{kEsc, 'O', 'R'};
        case GLFW_KEY_F4:
            return std::string{kEsc, 'O', 'S'};
        case GLFW_KEY_F5:
            return tilde("15");
        case GLFW_KEY_F6:
            return tilde("17");
        case GLFW_KEY_F7:
            return tilde("18");
        case GLFW_KEY_F8:
            return tilde("19");
        case GLFW_KEY_F9:
            return tilde("20");
        case GLFW_KEY_F10:
            return tilde("21");
        case GLFW_KEY_F11:
            return tilde("23");
        case GLFW_KEY_F12:
            return tilde("24");
        default:
            return {};
    }
}

KeyAction send(std::string bytes) { return {KeyAction::Kind::Send, std::move(bytes)}; }

// The character a key stands for with Ctrl: the layout's Latin letter (upper
// case) or bracket, or for a layout of another script the physical key's.
// Other ASCII characters of a Latin layout (Dvorak's punctuation on the
// letter keys) stand for themselves and make no control byte.
char32_t control_char(int key, char32_t layout) {
    if (layout >= U'a' && layout <= U'z') return layout - U'a' + U'A';
    if ((layout >= U'A' && layout <= U'Z') || layout == U'[' || layout == U']' || layout == U'\\') return layout;
    if (layout != 0 && layout < 0x80) return 0;
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return U'A' + char32_t(key - GLFW_KEY_A);
    switch (key) {
        case GLFW_KEY_LEFT_BRACKET:
            return U'[';
        case GLFW_KEY_RIGHT_BRACKET:
            return U']';
        case GLFW_KEY_BACKSLASH:
            return U'\\';
        default:
            return 0;
    }
}

// Without NumLock the keypad is a second set of cursor and editing keys.
int keypad_as_editing_key(int key) {
    switch (key) {
        case GLFW_KEY_KP_0:
            return GLFW_KEY_INSERT;
        case GLFW_KEY_KP_1:
            return GLFW_KEY_END;
        case GLFW_KEY_KP_2:
            return GLFW_KEY_DOWN;
        case GLFW_KEY_KP_3:
            return GLFW_KEY_PAGE_DOWN;
        case GLFW_KEY_KP_4:
            return GLFW_KEY_LEFT;
        case GLFW_KEY_KP_6:
            return GLFW_KEY_RIGHT;
        case GLFW_KEY_KP_7:
            return GLFW_KEY_HOME;
        case GLFW_KEY_KP_8:
            return GLFW_KEY_UP;
        case GLFW_KEY_KP_9:
            return GLFW_KEY_PAGE_UP;
        case GLFW_KEY_KP_DECIMAL:
            return GLFW_KEY_DELETE;
        default:
            return key;
    }
}

}  // namespace

KeyAction translate_key(int key, int mods, bool app_cursor, char32_t layout_char, bool newline) {
    const bool ctrl = mods & GLFW_MOD_CONTROL, shift = mods & GLFW_MOD_SHIFT, alt = mods & GLFW_MOD_ALT;
    const char32_t letter = control_char(key, layout_char);
    if (ctrl && shift) {
        if (letter == U'C') return {KeyAction::Kind::CopySelection, {}};
        if (letter == U'F') return {KeyAction::Kind::OpenSearch, {}};
        return {};
    }
    // The window's paste shortcuts; the clipboard text then goes through the
    // paste flow instead of becoming a control byte.
    if ((ctrl && !alt && letter == U'V') || (shift && !ctrl && !alt && key == GLFW_KEY_INSERT))
        return {KeyAction::Kind::Paste, {}};
    if (ctrl && !alt) {
        if (letter >= U'A' && letter <= U'Z') return send(std::string(1, static_cast<char>(letter - U'A' + 1)));
        if (letter == U'[') return send("\x1b");
        if (letter == U']') return send("\x1d");
        if (letter == U'\\') return send("\x1c");
    }
    if (!(mods & GLFW_MOD_NUM_LOCK)) key = keypad_as_editing_key(key);
    std::string seq = table_sequence(key, mods, app_cursor, newline);
    if (seq.empty()) return {};
    if (alt) seq.insert(seq.begin(), kEsc);
    return send(std::move(seq));
}

bool is_reconnect_key(int key, int mods, char32_t layout_char) {
    return control_char(key, layout_char) == U'R' && (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER)) == 0;
}

}  // namespace varnolt::term
