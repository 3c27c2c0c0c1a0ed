// Local files of a transfer, read and written in chunks. Errors are the
// operating system's texts. One implementation per OS.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/error.h"

namespace varnolt::sftp {

class LocalFile {
public:
    LocalFile() = default;
    ~LocalFile();
    LocalFile(LocalFile&& other) noexcept;
    LocalFile& operator=(LocalFile&& other) noexcept;
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    // Opens an existing file for reading.
    static Result<LocalFile> open_read(const std::filesystem::path& path);
    // Creates a new file for writing; fails when anything (even a dangling
    // link) is already there, so a download never writes through a name
    // that appeared after it was chosen.
    static Result<LocalFile> create_new(const std::filesystem::path& path);

    // Up to `size` bytes; 0 at the end of the file.
    Result<std::size_t> read(char* buf, std::size_t size);
    Status write_all(const char* data, std::size_t size);
    // Closes the file; a write the system had deferred may fail here.
    Status close();

private:
    explicit LocalFile(long long handle) : handle_(handle) {}
    long long handle_ = -1;
};

}  // namespace varnolt::sftp
