#include <windows.h>

#include "platform/random.h"

namespace varnolt::platform {

namespace {

// ProcessPrng lives in bcryptprimitives.dll and has no import library in
// every SDK, so it is looked up once by name. It is documented never to fail
// once loaded.
using ProcessPrngFn = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFn process_prng() {
    static const ProcessPrngFn fn = [] {
        HMODULE lib = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return lib ? reinterpret_cast<ProcessPrngFn>(::GetProcAddress(lib, "ProcessPrng")) : nullptr;
    }();
    return fn;
}

}  // namespace

Status fill_random(void* out, std::size_t size) {
    ProcessPrngFn fn = process_prng();
    if (!fn) return Error("ProcessPrng недоступна").wrap("генератор случайных чисел");
    if (!fn(static_cast<PBYTE>(out), size)) return Error("ProcessPrng не удалась").wrap("генератор случайных чисел");
    return {};
}

}  // namespace varnolt::platform
