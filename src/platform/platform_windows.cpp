// Windows implementation, written against the documented Win32 API; built
// only on Windows.
// clang-format off
#include <windows.h>  // first: the others need its definitions
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <cstdlib>
#include <string>

#include "base/win32.h"
#include "platform/platform.h"

namespace varnolt::platform {

namespace {

// Returns the folder for a known-folder id, or nullopt when the shell call fails or gives no
// string.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &raw)) && raw) out = std::filesystem::path(raw);
    // The returned buffer is freed whether or not the call succeeded; freeing a null pointer does
    // nothing.
    CoTaskMemFree(raw);
    return out;
}

}  // namespace

// The buffer starts at MAX_PATH and doubles whenever the result fills it exactly, which is how a
// cut-off name shows; 260 grows to 33280 in seven steps, past 32768, and a name still cut off
// there gives nullopt.
std::optional<std::filesystem::path> executable_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        if (buf.size() >= 32768) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::filesystem::path> roaming_data_folder() {
    if (auto f = known_folder(FOLDERID_RoamingAppData)) return *f / L"varnolt";
    return std::nullopt;
}

std::optional<std::filesystem::path> profile_folder() { return known_folder(FOLDERID_Profile); }

std::optional<std::filesystem::path> downloads_folder() { return known_folder(FOLDERID_Downloads); }

std::optional<std::string> environment_text(const char* name) {
    // The name is converted to UTF-16 and the value back to UTF-8; an unset variable gives
    // nullopt.
    const wchar_t* v = _wgetenv(utf8_to_wide(name).c_str());
    if (!v) return std::nullopt;
    return wide_to_utf8(v);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

bool directory_is_writable(const std::filesystem::path& dir) {
    // The process id in the name keeps two processes that test the same folder from sharing one
    // file.
    const auto file = dir / (L".varnolt-write-test-" + std::to_wstring(process_id()));
    // CREATE_ALWAYS succeeds whether or not a leftover file of that name exists, so only failing
    // to open for writing counts as not writable.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DeleteFileW(file.c_str());  // a failed delete is ignored
    CloseHandle(h);
    return true;
}

void open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Explorer gets an absolute path; when none can be formed, nothing is started.
    const std::wstring path = std::filesystem::absolute(folder, ec).wstring();
    if (ec || path.empty()) return;
    // Explorer from the Windows folder by its full name (no search path),
    // started directly, no shell; a Windows path cannot hold a quote.
    wchar_t windir[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(windir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring exe = std::wstring(windir, n) + L"\\explorer.exe";
    // Backslashes before the closing quote are doubled, as the command-line
    // rules ask, so a root such as C:\ does not escape the quote.
    std::wstring quoted = path;
    const std::size_t trailing = quoted.size() - quoted.find_last_not_of(L'\\') - 1;
    quoted.append(trailing, L'\\');
    std::wstring command = L"\"" + exe + L"\" \"" + quoted + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The started process is not waited on; both returned handles are closed at once.
    if (CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        const std::wstring& x = ia->native();
        const std::wstring& y = ib->native();
        if (CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) !=
            CSTR_EQUAL)
            return false;
    }
    auto rest_empty = [](auto it, auto end) {
        for (; it != end; ++it)
            if (!it->empty()) return false;
        return true;
    };
    return rest_empty(ia, a.end()) && rest_empty(ib, b.end());
}

std::optional<std::tm> local_time(std::int64_t seconds) {
    const __time64_t t = seconds;
    std::tm out{};
    // Any nonzero return from the conversion becomes nullopt rather than a zeroed tm.
    if (_localtime64_s(&out, &t) != 0) return std::nullopt;
    return out;
}

}  // namespace varnolt::platform
