/*
 * POSIX implementation of the file layer. read_file reads a descriptor into a string in 64 KiB
 * chunks, capped at kMaxReadFileSize. replace_file writes the temporary sibling, fsyncs and closes
 * it, renames it over the target and then fsyncs the parent folder. Descriptors live in the scoped
 * Fd, so each early error return closes what was opened; errors become os_error text built from
 * errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file.h"

namespace varnolt {

namespace {

// Owns one descriptor and closes it when leaving scope; -1 means there is nothing to close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Here every category's text is already the system's (strerror).
Error os_error(const std::error_code& ec) { return Error(ec.message()); }

Result<std::string> read_file(const std::filesystem::path& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0) return os_error(errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return os_error(errno);
    // open can succeed on a directory, so a folder is refused here as EISDIR.
    if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        // Checked before appending, so the string never passes the cap: a file of exactly 64 MiB
        // is read, one byte more fails with EFBIG.
        if (out.size() + static_cast<std::size_t>(n) > kMaxReadFileSize) return os_error(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Status replace_file(const std::filesystem::path& target, std::string_view content) {
    const std::filesystem::path tmp = temp_sibling(target);
    {
        Fd f;
        // O_TRUNC empties a sibling left by an earlier failed save; mode 0600 applies only when
        // the sibling is created.
        f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (f.fd < 0) return os_error(errno);
        const char* p = content.data();
        std::size_t left = content.size();
        // write may take fewer bytes than asked, so the loop advances by what was written until
        // nothing is left.
        while (left > 0) {
            ssize_t n = ::write(f.fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_error(errno);
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(f.fd) != 0) return os_error(errno);
        // Taken out of Fd first so the destructor does not close it again, and a failing close is
        // reported.
        int fd = std::exchange(f.fd, -1);
        if (::close(fd) != 0) return os_error(errno);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) return os_error(errno);
    // Make the rename itself durable; a failure here changes nothing visible.
    std::filesystem::path dir = target.parent_path();
    // parent_path of a bare file name is empty, which means the current folder.
    if (dir.empty()) dir = ".";
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The directory fsync's result is ignored.
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
}

std::string display_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace varnolt
