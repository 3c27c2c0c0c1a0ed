/*
 * POSIX side of LocalFile and its helpers: a file is an open descriptor kept in `handle_`, with -1
 * meaning none, and moves hand it over. Reads and writes retry calls cut short by signals, and
 * failures become os_error(errno). rename_no_replace tries an atomic no-replace rename first, then
 * a hard link, then a look-then-rename, each step only when the file system lacks the one before.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sftp/local_file.h"

namespace varnolt::sftp {

LocalFile::~LocalFile() {
    // Errors are dropped here; callers that need them call close() first.
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The source's -1 keeps its destructor from closing the descriptor now owned here.
LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Result<LocalFile> LocalFile::open_read(const std::filesystem::path& path) {
    // Non-blocking open: a FIFO must not hang the session's strand.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return os_error(errno);
    // Blocking mode is restored after the open so later reads wait for data; if F_GETFL fails the
    // descriptor stays non-blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return LocalFile(fd);
}

Result<LocalFile> LocalFile::create_new(const std::filesystem::path& path, bool) {
    // O_EXCL with O_NOFOLLOW fails on any existing name, dangling links included; 0666 is further
    // narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return os_error(errno);
    return LocalFile(fd);
}

std::filesystem::path system_path(const std::filesystem::path& path) { return path; }

Status make_folders(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Error(ec.message());
    return Status();
}

Result<bool> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // These errors mean the kernel or file system lacks RENAME_NOREPLACE; any other error is
    // reported as is.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return os_error(errno);
    // A file system without it (some network and FUSE ones): a second link
    // is made only where nothing is, then the first goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS) return os_error(errno);
    // Nor hard links (FAT): look, then rename; a name that appears in between
    // is the one case left to chance.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) return os_error(errno);
    return true;
}

Result<std::size_t> LocalFile::read(char* buf, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buf, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_error(errno);
    }
}

Status LocalFile::write_all(const char* data, std::size_t size) {
    while (size > 0) {
        // A partial write moves on: with 10 bytes and 4 written, the next call writes the last 6.
        const ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Status();
}

Status LocalFile::close() {
    if (handle_ < 0) return Status();
    const int fd = static_cast<int>(handle_);
    // The handle is cleared first, so the destructor never closes the descriptor a second time,
    // even when close fails.
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
    return Status();
}

}  // namespace varnolt::sftp
