/*
 * Reaches the user's SSH agent over the Unix socket named by SSH_AUTH_SOCK, and serves libssh's
 * agent requests through a socketpair bridge. SocketAgent writes one framed request on its own
 * connection and reads one framed reply. The bridge's detached thread reads framed requests on one
 * end of the pair, passes each to serve, and writes back the framed answer, while libssh holds a
 * duplicate of the other end. Both sides are stopped with shutdown, which makes a blocked recv
 * return, so cancel needs no lock.
 */
#include <fcntl.h>
#include <libssh/libssh.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/agent.h"

namespace varnolt::platform {

namespace {

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a write to a peer that has gone away fail with EPIPE instead of
        // raising SIGPIPE, which would end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // send may take fewer bytes than asked; the rest goes out on the next pass.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// 0 on success, -1 on end of stream, an errno value otherwise.
int read_all(int fd, char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, out, size, 0);
        // A peer that closes mid-message gives -1, which cannot clash with errno values because
        // those are positive.
        if (n == 0) return -1;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// One framed message.
Result<std::string> read_message(int fd) {
    char prefix[4];
    int rc = read_all(fd, prefix, 4);
    if (rc == -1) return Error("агент закрыл соединение");
    if (rc != 0) return os_error(rc);
    // The length is checked before msg is sized, so a prefix of 0 or above kMaxAgentMessage fails
    // here without allocating.
    auto n = agent_message_length(std::string_view(prefix, 4));
    if (!n) return n.take_error();
    std::string msg(*n, '\0');
    rc = read_all(fd, msg.data(), *n);
    if (rc == -1) return Error("агент закрыл соединение");
    if (rc != 0) return os_error(rc);
    return msg;
}

class SocketAgent final : public AgentConnection {
public:
    explicit SocketAgent(int fd) : fd_(fd) {}
    ~SocketAgent() override { ::close(fd_); }
    Result<std::string> request(std::string_view message) override {
        if (!write_all(fd_, frame_agent_message(message))) return os_error(errno);
        return read_message(fd_);
    }
    // shutdown rather than close keeps fd_ valid for the destructor, while a recv blocked in
    // request returns 0, which is reported as the agent closing.
    void cancel() override { ::shutdown(fd_, SHUT_RDWR); }

private:
    int fd_;
};

// The bridge's two ends and what answers on them, shared with its thread.
struct BridgeLine {
    // Both the bridge and its thread own this through a shared_ptr, so the descriptors are closed
    // only when the last owner lets go; end() only shuts them down.
    BridgeLine(int o, int t, AgentBridge::Serve s) : ours(o), theirs(t), serve(std::move(s)) {}
    BridgeLine(const BridgeLine&) = delete;
    BridgeLine& operator=(const BridgeLine&) = delete;
    int ours, theirs;
    AgentBridge::Serve serve;
    ~BridgeLine() {
        ::close(ours);
        ::close(theirs);
    }
    void end() const {
        ::shutdown(theirs, SHUT_RDWR);
        ::shutdown(ours, SHUT_RDWR);
    }
};

class SocketBridge final : public AgentBridge {
public:
    SocketBridge(int ours, int theirs, int library, Serve serve)
        : line_(std::make_shared<BridgeLine>(ours, theirs, std::move(serve))), library_(library) {
        std::thread([line = line_] {
            for (;;) {
                auto msg = read_message(line->ours);
                // The loop stops on any read error, including the end of stream that end() causes,
                // and also on a failed write; the thread then drops its share of line.
                if (!msg) return;
                if (!write_all(line->ours, frame_agent_message(line->serve(*msg)))) return;
            }
        }).detach();
    }
    ~SocketBridge() override {
        line_->end();
        // Until handed_over() is called, the duplicate is still ours to close; after that, libssh
        // closes it.
        if (!handed_) ::close(library_);
    }
    std::intptr_t library_socket() const override { return library_; }
    void handed_over() override { handed_ = true; }
    // Shutting a socket down ends it for every descriptor of it, the
    // library's duplicate included.
    void cancel() override { line_->end(); }

private:
    std::shared_ptr<BridgeLine> line_;
    int library_;
    bool handed_ = false;
};

}  // namespace

Result<std::unique_ptr<AgentConnection>> connect_agent() {
    const char* path = std::getenv("SSH_AUTH_SOCK");
    if (!path || !*path) return Error("переменная SSH_AUTH_SOCK не задана");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path needs room for the terminating zero, so a path exactly its size is refused.
    if (std::strlen(path) >= sizeof addr.sun_path) return Error("слишком длинный путь SSH_AUTH_SOCK");
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Error e = os_error(errno).wrap(std::string("подключение к ") + path);
        ::close(fd);
        return e;
    }
    return std::unique_ptr<AgentConnection>(new SocketAgent(fd));
}

Result<std::unique_ptr<AgentBridge>> AgentBridge::start(Serve serve) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return os_error(errno);
    // This is the duplicate handed to libssh. theirs stays with BridgeLine, so that shutting it
    // down in end() also reaches the duplicate.
    int library = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 0);
    if (library < 0) {
        Error e = os_error(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return e;
    }
    try {
        return std::unique_ptr<AgentBridge>(new SocketBridge(fds[0], fds[1], library, std::move(serve)));
    } catch (const std::system_error& e) {  // no thread for it; its line closed the pair
        ::close(library);
        return Error(e.what());
    }
}

int userauth_agent(ssh_session_struct* session, const char* user) { return ssh_userauth_agent(session, user); }

}  // namespace varnolt::platform
