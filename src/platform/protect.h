// Protection of saved passwords under the current user account. Windows uses
// the data-protection service (CryptProtectData); Linux encrypts with a
// random 32-byte key kept in a file only this user can read, outside the
// data directory, so a copied data directory alone reveals nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"

namespace varnolt::platform {

inline constexpr std::string_view kProtectFailed = "CryptProtectData не удалась";
inline constexpr std::string_view kUnprotectFailed =
    "не удалось расшифровать пароль (файл создан под другой учётной записью?)";

// The opaque blob for `plain`; the error is kProtectFailed (with its cause).
Result<std::string> protect_data(std::string_view plain);

// The bytes protected in `blob`; the error is kUnprotectFailed (with its
// cause where there is one).
Result<Secret> unprotect_data(std::string_view blob);

// Linux: the key file ($XDG_DATA_HOME/varnolt/protect.key, else
// ~/.local/share/varnolt/protect.key). Windows: none.
std::optional<std::filesystem::path> protect_key_file();

}  // namespace varnolt::platform
