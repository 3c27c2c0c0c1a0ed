#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace varnolt::platform {

HandedSocket::HandedSocket(std::intptr_t socket) : socket_(socket) {
    struct stat st {};
    if (socket >= 0 && ::fstat(static_cast<int>(socket), &st) == 0) {
        id_[0] = static_cast<std::uint64_t>(st.st_dev);
        id_[1] = static_cast<std::uint64_t>(st.st_ino);
        known_ = true;
    }
}

HandedSocket::~HandedSocket() = default;

void HandedSocket::close_if_open() {
    if (!known_) return;
    known_ = false;
    // Another socket may have the number now; only the same one is closed.
    struct stat st {};
    if (::fstat(static_cast<int>(socket_), &st) != 0) return;
    if (static_cast<std::uint64_t>(st.st_dev) == id_[0] && static_cast<std::uint64_t>(st.st_ino) == id_[1])
        ::close(static_cast<int>(socket_));
}

Result<StreamPair> stream_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os_error(errno);
    return StreamPair{fds[0], fds[1], AF_UNIX, 0};
}

const char* null_device() { return "/dev/null"; }

}  // namespace varnolt::platform
