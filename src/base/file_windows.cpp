// Windows implementation of whole-file reading and safe replacement; built
// only on Windows.
#include <windows.h>

#include "base/file.h"
#include "base/path_text.h"
#include "base/win32.h"

namespace varnolt {

namespace {

// Owns one Win32 handle and closes it when leaving scope; INVALID_HANDLE_VALUE means none.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
    Handle f;
    // OPEN_EXISTING fails on a missing path instead of creating it. The share flags let other
    // processes read, write or delete the file while it is being read.
    f.h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f.h == INVALID_HANDLE_VALUE) return windows_error(GetLastError());
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) return windows_error(GetLastError());
        if (n == 0) break;
        // The same cap as on POSIX, checked before appending.
        if (out.size() + n > kMaxReadFileSize) return windows_error(ERROR_FILE_TOO_LARGE);
        out.append(buf, n);
    }
    return out;
}

Status replace_file(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path tmp = temp_sibling(target);
    {
        Handle f;
        // Share mode 0 keeps others out of the sibling while it is written. CREATE_ALWAYS
        // truncates a leftover sibling.
        f.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f.h == INVALID_HANDLE_VALUE) return windows_error(GetLastError());
        std::size_t done = 0;
        while (done < content.size()) {
            DWORD n = 0;
            // WriteFile takes a DWORD count, so content goes out in pieces of at most 1 GiB; 3 GiB
            // takes three calls.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
            if (!WriteFile(f.h, content.data() + done, chunk, &n, nullptr)) return windows_error(GetLastError());
            done += n;
        }
        // Flushed before the move, so the new bytes are on disk before they replace the target.
        if (!FlushFileBuffers(f.h)) return windows_error(GetLastError());
    }
    // MOVEFILE_WRITE_THROUGH returns only once the move itself is flushed.
    if (!MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return windows_error(GetLastError());
    return {};
}

// UTF-8, not the ANSI code page that path::string() would use.
std::string display_path(const std::filesystem::path& path) { return path_to_utf8(path); }

}  // namespace varnolt
