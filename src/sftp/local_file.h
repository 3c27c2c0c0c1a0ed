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
    // that appeared after it was chosen. A `hidden` file is marked so where
    // the system has such a mark (Windows); elsewhere its name hides it.
    static Result<LocalFile> create_new(const std::filesystem::path& path, bool hidden = false);

    // Up to `size` bytes; 0 at the end of the file.
    Result<std::size_t> read(char* buf, std::size_t size);
    Status write_all(const char* data, std::size_t size);
    // Closes the file; a write the system had deferred may fail here.
    Status close();

private:
    explicit LocalFile(long long handle) : handle_(handle) {}
    long long handle_ = -1;
};

// The path to hand the system: on Windows a long absolute path in the
// extended "\\?\" form (see windows_long_path), elsewhere the path itself.
std::filesystem::path system_path(const std::filesystem::path& path);

// Makes the folder and its missing parents (long paths included).
Status make_folders(const std::filesystem::path& path);

// Gives the file `from` the name `to` when nothing (not even a dangling
// link) is there; false, and nothing changed, when something is. Clears the
// hidden mark create_new() may have set.
Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace varnolt::sftp
