// Reading a whole remote folder, the step of every listing and folder walk.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "sftp/client.h"

namespace varnolt::sftp {

inline constexpr const char* kTooManyEntries = "на сервере слишком много элементов (больше 1000000)";
inline constexpr const char* kPathTooLong = "слишком длинный путь на сервере";

// Every entry of `folder` but "." and "..", in the server's order; at most
// kMaxListing of them. The folder's handle is closed in every case.
asio::awaitable<Result<std::vector<NameEntry>>> read_folder(Client& client, const std::string& folder);

}  // namespace varnolt::sftp
