// clang-format off
#include <windows.h>
#include <wincrypt.h>  // needs windows.h first
// clang-format on

#include <limits>

#include "platform/protect.h"

namespace varnolt::platform {

namespace {

// Owns the output blob of the data-protection calls and releases it with LocalFree on every return
// path.
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) ::LocalFree(blob.pbData);
    }
};

}  // namespace

// No description, no extra entropy, no prompt, flags 0: the blob is bound
// to the current account only.
Result<std::string> protect_data(std::string_view plain) {
    // DATA_BLOB holds a DWORD length, so larger input fails instead of being truncated.
    if (plain.size() > std::numeric_limits<DWORD>::max()) return Error(std::string(kProtectFailed));
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    LocalBlob out;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob))
        return Error(std::string(kProtectFailed));
    // The output bytes are copied into the string; the system buffer is freed when out leaves
    // scope.
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

Result<Secret> unprotect_data(std::string_view blob) {
    if (blob.size() > std::numeric_limits<DWORD>::max()) return Error(std::string(kUnprotectFailed));
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    LocalBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out.blob))
        return Error(std::string(kUnprotectFailed));
    Secret plain(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    ::SecureZeroMemory(out.blob.pbData, out.blob.cbData);
    return plain;
}

std::optional<std::filesystem::path> protect_key_file() { return std::nullopt; }

}  // namespace varnolt::platform
