// Built only on Windows, against the documented Win32 and Winsock APIs.
// clang-format off
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "base/win32.h"
#include "platform/platform.h"

namespace varnolt::platform {

namespace {

Error socket_error() { return windows_error(static_cast<unsigned long>(WSAGetLastError())); }

void close_socket(SOCKET& s) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
}

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// A connected pair on 127.0.0.1. Any local process can connect to the
// listener while it is open, so an accepted connection counts only when its
// far end is the socket we connected ourselves.
Status loopback_pair(SOCKET& first, SOCKET& second) {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return socket_error();
    const BOOL on = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    Status result;
    SOCKET client = INVALID_SOCKET, server = INVALID_SOCKET;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        (client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) == INVALID_SOCKET ||
        connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        result = socket_error();
    } else {
        sockaddr_in mine{};
        len = sizeof mine;
        getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
        for (int tries = 0; tries < 8 && server == INVALID_SOCKET; ++tries) {
            sockaddr_in peer{};
            len = sizeof peer;
            SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
            if (s == INVALID_SOCKET) break;
            if (same_address(peer, mine))
                server = s;
            else
                closesocket(s);  // someone else's connection
        }
        if (server == INVALID_SOCKET) result = Error("не удалось соединить сокеты моста агента");
    }
    closesocket(listener);
    if (!result) {
        close_socket(client);
        close_socket(server);
        return result;
    }
    const BOOL nodelay = TRUE;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay), sizeof nodelay);
    first = server;
    second = client;
    return {};
}

}  // namespace

// The identity is a second handle to the same kernel object: while it is
// open, CompareObjectHandles tells whether the socket's handle value still
// names that object.
HandedSocket::HandedSocket(std::intptr_t socket) : socket_(socket) {
    HANDLE token = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (DuplicateHandle(self, reinterpret_cast<HANDLE>(socket), self, &token, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        id_[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(token));
        known_ = true;
    }
}

HandedSocket::~HandedSocket() {
    if (id_[0]) CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id_[0])));
}

// CompareObjectHandles (Windows 10 and later) is exported by kernelbase
// only, which mingw-w64 has no import library for. Without it no socket counts
// as the same: one left open or blocking is better than someone else's touched.
static bool same_socket(std::intptr_t socket, const std::uint64_t id[2]) {
    using CompareFn = BOOL(WINAPI*)(HANDLE, HANDLE);
    static const auto compare = reinterpret_cast<CompareFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
    const HANDLE token = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id[0]));
    return compare && compare(token, reinterpret_cast<HANDLE>(socket)) != FALSE;
}

void HandedSocket::set_non_blocking() {
    if (!known_ || !same_socket(socket_, id_)) return;
    u_long on = 1;
    ioctlsocket(static_cast<SOCKET>(socket_), FIONBIO, &on);
}

void HandedSocket::close_if_open() {
    if (!known_) return;
    known_ = false;
    if (same_socket(socket_, id_)) closesocket(static_cast<SOCKET>(socket_));
}

SocketQueues socket_queues(std::intptr_t socket) {
    SocketQueues q;
    const auto s = static_cast<SOCKET>(socket);
    u_long n = 0;
    if (ioctlsocket(s, FIONREAD, &n) == 0) q.unread = n;
    int buffer = 0;
    int len = sizeof buffer;
    if (getsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&buffer), &len) == 0 && buffer > 0)
        q.send_buffer = static_cast<std::size_t>(buffer);
    return q;  // Winsock cannot tell what the peer has not read
}

Result<StreamPair> stream_pair() {
    // Winsock is started once for the process and left running.
    static const bool winsock = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!winsock) return socket_error();
    SOCKET first = INVALID_SOCKET, second = INVALID_SOCKET;
    VARNOLT_TRY(loopback_pair(first, second));
    return StreamPair{static_cast<std::intptr_t>(first), static_cast<std::intptr_t>(second), AF_INET, IPPROTO_TCP};
}

const char* null_device() { return "NUL"; }

}  // namespace varnolt::platform
