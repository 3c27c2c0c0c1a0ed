/*
 * Wraps Win32 file handles for the local side of a transfer and passes every path through
 * system_path, so long paths reach the system in the extended form that windows_long_path builds.
 * A LocalFile owns one handle, stored as a number with -1 meaning none, and closes it on
 * destruction or reassignment. Files are opened for reading, or created exclusively and optionally
 * hidden, then filled with write_all and closed with close, which reports a failed close.
 * rename_no_replace then moves a finished file into place without overwriting and clears its
 * hidden flag.
 */
#include <windows.h>

#include "base/win32.h"
#include "sftp/local_file.h"
#include "sftp/names.h"

namespace varnolt::sftp {
namespace {

// The casts go through intptr_t so the pointer width survives both ways. The open functions return
// the error before storing INVALID_HANDLE_VALUE, so a stored handle never collides with the -1
// sentinel.
HANDLE as_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
long long from_handle(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }

Error last_error() { return windows_error(GetLastError()); }

}  // namespace

LocalFile::~LocalFile() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

// Closes its own handle before taking the other's, and sets the source to -1 so the handle is not
// closed twice; self-assignment leaves the object unchanged.
LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

// Goes through UTF-8 because windows_long_path works on UTF-8 text.
std::filesystem::path system_path(const std::filesystem::path& path) {
    const std::u8string u8 = path.u8string();
    const std::string text = windows_long_path(std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

Status make_folders(const std::filesystem::path& path) {
    // Each missing folder from the top down; the extended form has no
    // length limit, and std::filesystem cannot split it into parents.
    const std::filesystem::path full = system_path(std::filesystem::absolute(path));
    const std::wstring& w = full.native();
    // Where the first folder that may need making starts: after "C:\\",
    // "\\\\?\\C:\\" or a share ("\\\\server\\share\\", "\\\\?\\UNC\\server\\share\\").
    auto after_share = [&](std::size_t server) {
        const std::size_t s1 = w.find(L'\\', server);
        const std::size_t s2 = s1 == std::wstring::npos ? s1 : w.find(L'\\', s1 + 1);
        return s2 == std::wstring::npos ? w.size() : s2 + 1;
    };
    std::size_t root = 3;
    if (w.starts_with(L"\\\\?\\UNC\\"))
        root = after_share(8);
    else if (w.starts_with(L"\\\\?\\"))
        root = 7;
    else if (w.starts_with(L"\\\\"))
        root = after_share(2);
    // On the last pass end is npos, so substr takes the whole path.
    for (std::size_t end = w.find(L'\\', root);; end = w.find(L'\\', end + 1)) {
        const std::wstring prefix = w.substr(0, end);
        // Empty prefixes and prefixes ending in a backslash (doubled or trailing separators) are
        // skipped. An already existing entry is accepted here, and the attribute check below
        // catches a file standing where the final folder should be.
        if (!prefix.empty() && prefix.back() != L'\\' && !CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD e = GetLastError();
            if (e != ERROR_ALREADY_EXISTS) return windows_error(e);
        }
        if (end == std::wstring::npos) break;
    }
    const DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return windows_error(ERROR_DIRECTORY);
    return Status();
}

Result<LocalFile> LocalFile::open_read(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(system_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return LocalFile(from_handle(h));
}

Result<LocalFile> LocalFile::create_new(const std::filesystem::path& path, bool hidden) {
    // CREATE_NEW fails when anything already has the name, and share mode 0 keeps others out while
    // the file is written.
    HANDLE h =
        CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    (hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return LocalFile(from_handle(h));
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    const std::filesystem::path source = system_path(from), target = system_path(to);
    if (!MoveFileExW(source.c_str(), target.c_str(), 0)) {
        const DWORD e = GetLastError();
        if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) return false;
        return windows_error(e);
    }
    // A file created hidden stops being hidden once it is in place; a failure to clear the flag is
    // ignored.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetFileAttributesW(target.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    return true;
}

Result<std::size_t> LocalFile::read(char* buf, std::size_t size) {
    DWORD got = 0;
    // Each call reads at most 2^30 bytes, so the count fits a DWORD. It may return fewer, and 0 at
    // end of file.
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(as_handle(handle_), buf, want, &got, nullptr)) return last_error();
    return static_cast<std::size_t>(got);
}

Status LocalFile::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        // WriteFile may accept less than asked, so the loop advances by what it reports until the
        // whole buffer is written.
        if (!WriteFile(as_handle(handle_), data, want, &put, nullptr)) return last_error();
        data += put;
        size -= put;
    }
    return Status();
}

Status LocalFile::close() {
    if (handle_ == -1) return Status();
    HANDLE h = as_handle(handle_);
    // The field is reset before CloseHandle, so a failed close is reported once and the destructor
    // does not close the handle again.
    handle_ = -1;
    if (!CloseHandle(h)) return last_error();
    return Status();
}

}  // namespace varnolt::sftp
