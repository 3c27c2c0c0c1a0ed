/*
 * Linux socket helpers. HandedSocket identifies the descriptor it is given by its device and
 * inode, and later acts on that number only while fstat still reports the same pair, so a number
 * reused by another file is left alone. Also reports a socket's queue sizes and makes a connected
 * Unix stream pair.
 */
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace varnolt::platform {

// If the number is negative or fstat fails, known_ stays false and both later methods do nothing.
HandedSocket::HandedSocket(std::intptr_t socket) : socket_(socket) {
    struct stat st {};
    if (socket >= 0 && ::fstat(static_cast<int>(socket), &st) == 0) {
        id_[0] = static_cast<std::uint64_t>(st.st_dev);
        id_[1] = static_cast<std::uint64_t>(st.st_ino);
        known_ = true;
    }
}

HandedSocket::~HandedSocket() = default;

// Another socket may have the number now; only the same one is touched.
static bool same_socket(std::intptr_t socket, const std::uint64_t id[2]) {
    struct stat st {};
    return ::fstat(static_cast<int>(socket), &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == id[0] &&
           static_cast<std::uint64_t>(st.st_ino) == id[1];
}

void HandedSocket::set_non_blocking() {
    if (!known_ || !same_socket(socket_, id_)) return;
    const int fd = static_cast<int>(socket_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void HandedSocket::close_if_open() {
    if (!known_) return;
    // Cleared before the check, so a second call closes nothing even when the first found a
    // different file under the number.
    known_ = false;
    if (same_socket(socket_, id_)) ::close(static_cast<int>(socket_));
}

SocketQueues socket_queues(std::intptr_t socket) {
    SocketQueues q;
    const int fd = static_cast<int>(socket);
    int n = 0;
    // Each query fills its field only on success; a failed one keeps the SocketQueues default.
    if (::ioctl(fd, FIONREAD, &n) == 0 && n > 0) q.unread = static_cast<std::size_t>(n);
    if (::ioctl(fd, SIOCOUTQ, &n) == 0 && n >= 0) q.unsent = static_cast<std::size_t>(n);
    int buffer = 0;
    socklen_t len = sizeof buffer;
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &len) == 0 && buffer > 0)
        q.send_buffer = static_cast<std::size_t>(buffer);
    return q;
}

Result<StreamPair> stream_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os_error(errno);
    return StreamPair{fds[0], fds[1], AF_UNIX, 0};
}

const char* null_device() { return "/dev/null"; }

}  // namespace varnolt::platform
