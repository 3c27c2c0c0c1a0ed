// Windows only: the system's error texts and UTF-16 conversions, shared by
// every Windows implementation file.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace varnolt {

// The system's text for a Windows error code (GetLastError, WSAGetLastError)
// in the user's language, as UTF-8, without the trailing line break and
// full stop, since it ends an "outer: inner: cause" chain; "ошибка Windows N"
// when the system has no text for it.
Error windows_error(unsigned long code);

std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);

}  // namespace varnolt
