// A start-up failure on Windows: a window program has no console, so the
// text goes into a message box the user has to acknowledge.
#include <windows.h>

#include "base/win32.h"
#include "shell/shell.h"

namespace varnolt::shell {

void show_fatal_error(const std::string& text) {
    const std::wstring body = utf8_to_wide(text);
    MessageBoxW(nullptr, body.c_str(), L"varnolt", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace varnolt::shell
