/*
 * FakeServer binds a listening socket to an ephemeral loopback port, and its constructor starts
 * one thread that accepts clients and handles them one at a time. Each client gets the
 * misbehaviour chosen by the mode, and the socket is closed when the handler returns. Every
 * blocking wait polls with a 50 ms timeout, so the destructor's stop_ flag is seen within about
 * that time, whether the thread is waiting for a client or busy with one. BlackHole needs no
 * thread: it fills a listener's accept queue with its own connections, so later connections to
 * that port get no answer.
 */
#include "fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace varnolt::test {
namespace {

// Binding a zeroed address leaves sin_port at 0, so the kernel picks a free port; getsockname
// reads that port back into the caller's variable.
int listen_on_loopback(int backlog, std::uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, backlog);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

int connect_loopback(std::uint16_t port, bool nonblocking) {
    // With nonblocking set, connect returns at once and does not wait for the handshake. BlackHole
    // relies on this, because its queue never completes the connection.
    int fd = socket(AF_INET, SOCK_STREAM | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

}  // namespace

FakeServer::FakeServer(Mode mode, std::uint16_t upstream, std::size_t cut_after)
    : mode_(mode), upstream_(upstream), cut_after_(cut_after) {
    // The listener and port must exist before the thread starts, because serve reads listener_
    // right away.
    listener_ = listen_on_loopback(16, port_);
    thread_ = std::thread([this] { serve(); });
}

FakeServer::~FakeServer() {
    // The thread sees this flag at its next 50 ms poll timeout, in serve or inside handle, so join
    // waits about that long.
    stop_ = true;
    thread_.join();
    close(listener_);
}

void FakeServer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // A timeout or poll error only loops back to recheck stop_. A second client waits in the
        // backlog of 16 until the current handle returns.
        if (poll(&p, 1, 50) <= 0) continue;
        int client = accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        handle(client);
        close(client);
    }
}

void FakeServer::handle(int client) {
    // Reads and discards whatever the client sends. It returns when the peer closes or errors
    // (read returns 0 or less) or when stop_ is set.
    auto wait_stop = [&] {
        char buf[4096];
        while (!stop_) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(client, buf, sizeof buf) <= 0) return;
        }
    };
    switch (mode_) {
    case Mode::Garbage:
    case Mode::TextLines: {
        std::string junk;
        if (mode_ == Mode::TextLines) {
            junk = "HTTP/1.1 400 Bad Request\r\nServer: test\r\n";
        } else {
            // Produces 600 bytes with values 0x80 to 0xE3, repeating every 100. None of them is CR
            // or LF, so the client never sees a complete line.
            for (int i = 0; i < 600; ++i) junk += static_cast<char>(0x80 + i % 100);  // no line end
        }
        (void)!write(client, junk.data(), junk.size());
        wait_stop();
        return;
    }
    case Mode::CloseAtOnce:
        return;
    case Mode::Silent:
        wait_stop();
        return;
    case Mode::CutProxy: {
        // The upstream connect is blocking and its result is not checked. The loop below relays in
        // both directions until one side closes or the cut is reached.
        int server = connect_loopback(upstream_, false);
        std::size_t from_server = 0;
        char buf[4096];
        while (!stop_) {
            pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(p, 2, 50) <= 0) continue;
            if (p[0].revents) {
                ssize_t n = read(client, buf, sizeof buf);
                if (n <= 0) break;
                (void)!write(server, buf, static_cast<std::size_t>(n));
            }
            if (p[1].revents) {
                ssize_t n = read(server, buf, sizeof buf);
                if (n <= 0) break;
                // from_server never exceeds cut_after_, so this subtraction cannot wrap. For
                // example, with cut_after_ 100 and a 4096-byte read, 100 bytes pass and the loop
                // breaks. serve then closes the client, so both directions end.
                std::size_t room = cut_after_ - from_server;
                std::size_t pass = std::min(room, static_cast<std::size_t>(n));
                (void)!write(client, buf, pass);
                from_server += pass;
                // When cut_after_ is 0, the first server read passes nothing and the proxy cuts at
                // once.
                if (from_server >= cut_after_) break;
            }
        }
        close(server);
        return;
    }
    }
}

BlackHole::BlackHole() {
    // A backlog of 0 lets the kernel keep only a minimal accept queue. The four connections below
    // are never accepted, so they fill it, and connections made later stay unanswered.
    listener_ = listen_on_loopback(0, port_);
    for (int& f : fillers_) f = connect_loopback(port_, true);
}

BlackHole::~BlackHole() {
    for (int f : fillers_) close(f);
    close(listener_);
}

}  // namespace varnolt::test
