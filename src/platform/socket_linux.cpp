#include <unistd.h>

#include "platform/platform.h"

namespace varnolt::platform {

void close_socket(std::intptr_t socket) {
    if (socket >= 0) ::close(static_cast<int>(socket));
}

const char* null_device() { return "/dev/null"; }

}  // namespace varnolt::platform
