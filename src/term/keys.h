// The key table: a key press (GLFW key code = physical key, GLFW_MOD_* bits)
// and the host's cursor-key mode become the bytes sent to the host, or a
// local command. Letters, digits and punctuation reach the host through text
// events, not through this table.
#pragma once

#include <string>

namespace varnolt::term {

struct KeyAction {
    enum class Kind { None, Send, CopySelection, Paste, OpenSearch };
    Kind kind = Kind::None;
    std::string bytes;  // for Send
    friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

// `app_cursor`: the host switched application-cursor-keys mode on.
// `layout_char`: what the key types in the active layout, unshifted (0 when
// unknown). Ctrl+letter follows the layout where it types a Latin letter
// (QWERTZ, AZERTY, Dvorak), else the physical key (Cyrillic and other
// scripts, where the shell's control keys stay on their usual places).
// GLFW_MOD_NUM_LOCK decides whether the keypad types digits (they come as
// text) or moves. `newline`: the host set LNM, so Return sends CR LF.
// Ctrl+Shift+C copies, Ctrl+Shift+F opens the search bar.
KeyAction translate_key(int key, int mods, bool app_cursor, char32_t layout_char = 0, bool newline = false);

// The reconnect key of a closed session: R without Ctrl, Alt or Super, by
// the same rule: the layout's R, or the physical R where the layout types a
// letter of another script there ("к" on a Russian layout).
bool is_reconnect_key(int key, int mods, char32_t layout_char = 0);

}  // namespace varnolt::term
