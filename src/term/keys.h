// The key table: a key press (GLFW key code = physical key, GLFW_MOD_* bits)
// and the host's cursor-key mode become the bytes sent to the host, or a
// local command. Letters, digits and punctuation reach the host through text
// events, not through this table.
#pragma once

#include <string>

namespace varnolt::term {

struct KeyAction {
    enum class Kind { None, Send, CopySelection, Paste };
    Kind kind = Kind::None;
    std::string bytes;  // for Send
    friend bool operator==(const KeyAction&, const KeyAction&) = default;
};

// `app_cursor`: the host switched application-cursor-keys mode on.
KeyAction translate_key(int key, int mods, bool app_cursor);

// The reconnect key of a closed session: R without Ctrl, Alt or Super. The
// GLFW key code names the physical key, so a Cyrillic layout (where that key
// types "к") still matches.
bool is_reconnect_key(int key, int mods);

}  // namespace varnolt::term
