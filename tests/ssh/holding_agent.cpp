/*
 * HoldingAgent binds a Unix socket at the given path and points SSH_AUTH_SOCK at it. The previous
 * value becomes the upstream agent. An acceptor thread polls every 50 ms and starts one thread per
 * client. Each serve thread opens its own upstream connection and relays strictly one request and
 * one reply at a time. A request whose type byte equals held_type_ first bumps held_, then waits
 * on changed_ until released_ is set. released_ is never cleared, so after release() every later
 * request passes straight through. The destructor wakes and unblocks all threads before closing
 * descriptors and restoring the variable.
 */
#include "holding_agent.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace varnolt::test {
namespace {

int connect_unix(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zero-initialised and at most size-1 bytes are copied, so the path is always
    // terminated. A longer path is truncated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns false on EOF or error. In that case part of the data may already be in out.
bool read_exact(int fd, char* out, std::size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, out, n);
        if (got <= 0) return false;
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

// One framed message, prefix included.
bool read_message(int fd, std::string& out) {
    char prefix[4];
    if (!read_exact(fd, prefix, 4)) return false;
    const auto* p = reinterpret_cast<unsigned char*>(prefix);
    // The length prefix is read big-endian. For example, bytes 00 00 00 05 give n = 5, so out ends
    // up 9 bytes long.
    const std::uint32_t n = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    // Rejecting n == 0 guarantees the type byte at offset 4 exists. The 1 MiB cap stops a bad
    // prefix from causing a huge resize.
    if (n == 0 || n > (1u << 20)) return false;
    out.assign(prefix, 4);
    out.resize(4 + n);
    return read_exact(fd, out.data() + 4, n);
}

}  // namespace

HoldingAgent::HoldingAgent(const std::filesystem::path& socket, unsigned char held_type)
    : held_type_(held_type), socket_(socket) {
    // Read before it is overwritten below. If the variable was unset, upstream_ stays empty.
    if (const char* up = std::getenv("SSH_AUTH_SOCK")) upstream_ = up;
    listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 16);
    setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    acceptor_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // Checked under the mutex because the destructor sets stop_ under the same lock.
                if (stop_) return;
            }
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            // Held while registering the client, so the destructor's shutdown loop covers every
            // client that is already accepted.
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            threads_.emplace_back([this, client] { serve(client); });
        }
    });
}

HoldingAgent::~HoldingAgent() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        released_ = true;
        // Shutting down each client makes its serve thread's blocked read return, so every thread
        // can be joined.
        for (int c : clients_) shutdown(c, SHUT_RDWR);
    }
    // Wakes threads parked on a held request. With released_ now true they pass the wait, see
    // stop_ and leave.
    changed_.notify_all();
    acceptor_.join();
    // Descriptors are closed only after all threads are joined, so no serve thread ever uses a
    // closed or reused fd.
    for (auto& t : threads_) t.join();
    for (int c : clients_) close(c);
    close(listener_);
    std::filesystem::remove(socket_);
    setenv("SSH_AUTH_SOCK", upstream_.c_str(), 1);
}

int HoldingAgent::held() {
    std::lock_guard lock(mutex_);
    return held_;
}

void HoldingAgent::release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
}

void HoldingAgent::serve(int client) {
    const int upstream = connect_unix(upstream_);
    std::string message, reply;
    // If the upstream connect failed (-1), the client is never served. Its socket stays open until
    // the destructor runs.
    while (upstream >= 0 && read_message(client, message)) {
        if (static_cast<unsigned char>(message[4]) == held_type_) {
            std::unique_lock lock(mutex_);
            ++held_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            // Only the destructor sets stop_. In that case the held request is dropped instead of
            // forwarded.
            if (stop_) break;
        }
        // Exactly one upstream reply is forwarded per request. Any failure on either side ends
        // this client's relay.
        if (!write_all(upstream, message) || !read_message(upstream, reply) || !write_all(client, reply)) break;
    }
    if (upstream >= 0) close(upstream);
}

}  // namespace varnolt::test
