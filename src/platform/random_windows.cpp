// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/random.h"

namespace varnolt::platform {

namespace {

// ProcessPrng lives in bcryptprimitives.dll and has no import library in
// every SDK, so it is looked up once by name. It is documented never to fail
// once loaded. Where it is missing (Windows before 10, Wine 8), the same
// system generator is reached through BCryptGenRandom.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
    static const ProcessPrngFn fn = [] {
        HMODULE lib = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Through void(*)(): GetProcAddress's generic type says nothing of
        // the real signature, and the compiler warns on a direct cast.
        return lib ? reinterpret_cast<ProcessPrngFn>(reinterpret_cast<void (*)()>(::GetProcAddress(lib, "ProcessPrng")))
                   : nullptr;
    }();
    return fn;
}

Status system_preferred_rng(void* out, std::size_t size) {
    auto* p = static_cast<PUCHAR>(out);
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
        const NTSTATUS st = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (st < 0) {
            char text[48];
            std::snprintf(text, sizeof text, "BCryptGenRandom: 0x%08lx", static_cast<unsigned long>(st));
            return Error(text);
        }
        p += chunk;
        size -= chunk;
    }
    return {};
}

}  // namespace

Status fill_random(void* out, std::size_t size) {
    if (size == 0) return {};
    if (ProcessPrngFn fn = process_prng()) {
        if (!fn(static_cast<PBYTE>(out), size))
            return Error("ProcessPrng не удалась").wrap("генератор случайных чисел");
        return {};
    }
    if (Status st = system_preferred_rng(out, size); !st) return st.take_error().wrap("генератор случайных чисел");
    return {};
}

}  // namespace varnolt::platform
