// Built only on Windows, against the documented Win32 and Winsock APIs.
#include <windows.h>
#include <winsock2.h>

#include "platform/platform.h"

namespace varnolt::platform {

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

void HandedSocket::close_if_open() {
    if (!known_) return;
    known_ = false;
    const HANDLE token = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id_[0]));
    if (CompareObjectHandles(token, reinterpret_cast<HANDLE>(socket_))) closesocket(static_cast<SOCKET>(socket_));
}

const char* null_device() { return "NUL"; }

}  // namespace varnolt::platform
