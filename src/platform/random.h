// The system's cryptographic random generator (getrandom on Linux,
// ProcessPrng on Windows).
#pragma once

#include <cstddef>

#include "base/error.h"

namespace varnolt::platform {

// Fills `out` with `size` random bytes. The error reads
// "генератор случайных чисел: {cause}".
Status fill_random(void* out, std::size_t size);

}  // namespace varnolt::platform
