#include <windows.h>

#include "base/win32.h"
#include "sftp/local_file.h"

namespace varnolt::sftp {
namespace {

HANDLE as_handle(long long h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }
long long from_handle(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }

Error last_error() { return windows_error(GetLastError()); }

}  // namespace

LocalFile::~LocalFile() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
}

LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Result<LocalFile> LocalFile::open_read(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return LocalFile(from_handle(h));
}

Result<LocalFile> LocalFile::create_new(const std::filesystem::path& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return LocalFile(from_handle(h));
}

Result<std::size_t> LocalFile::read(char* buf, std::size_t size) {
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(as_handle(handle_), buf, want, &got, nullptr)) return last_error();
    return static_cast<std::size_t>(got);
}

Status LocalFile::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        DWORD put = 0;
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!WriteFile(as_handle(handle_), data, want, &put, nullptr)) return last_error();
        data += put;
        size -= put;
    }
    return Status();
}

Status LocalFile::close() {
    if (handle_ == -1) return Status();
    HANDLE h = as_handle(handle_);
    handle_ = -1;
    if (!CloseHandle(h)) return last_error();
    return Status();
}

}  // namespace varnolt::sftp
