// Built only on Windows, against the documented Winsock API.
#include <winsock2.h>

#include "platform/platform.h"

namespace varnolt::platform {

void close_socket(std::intptr_t socket) {
    const auto handle = static_cast<SOCKET>(socket);
    if (handle != INVALID_SOCKET) closesocket(handle);
}

const char* null_device() { return "NUL"; }

}  // namespace varnolt::platform
