/*
 * Converts text between UTF-8 and UTF-16 with the Windows code-page calls, and turns Windows and
 * std::error_code errors into Error values that carry the system's message text. Both conversions
 * use two calls: the first measures the result and the second fills a buffer of exactly that size.
 * windows_error relies on wide_to_utf8, and os_error sends system-category codes to windows_error.
 */
#include "base/win32.h"

#include <windows.h>

namespace varnolt {

std::wstring utf8_to_wide(std::string_view text) {
    if (text.empty()) return {};
    // With a null buffer the call only measures: n is the number of UTF-16 units needed, and zero
    // means it failed, so an empty string comes back.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

Error windows_error(unsigned long code) {
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // through the pointer's address, hence the cast of &text; that buffer is released by LocalFree
    // below.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = text && n > 0 ? wide_to_utf8(std::wstring_view(text, n)) : std::string();
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    // Line breaks and spaces go first and then one full stop, so "Access is denied.\r\n" ends as
    // "Access is denied".
    if (!out.empty() && out.back() == '.') out.pop_back();
    if (out.empty()) out = "ошибка Windows " + std::to_string(code);
    return Error(out);
}

Error os_error(const std::error_code& ec) {
    // On Windows the system category holds GetLastError-style codes, so they get the system's
    // text; errno-style categories use their own message.
    if (ec.category() == std::system_category()) return windows_error(static_cast<unsigned long>(ec.value()));
    return Error(ec.message());  // errno values: the C library's text
}

}  // namespace varnolt
