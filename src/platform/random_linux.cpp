/*
 * Fills the buffer from getrandom, retrying after EINTR and continuing after short reads until
 * every byte is written; a zero size returns at once.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/random.h"

namespace varnolt::platform {

Status fill_random(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno).wrap("генератор случайных чисел");
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace varnolt::platform
