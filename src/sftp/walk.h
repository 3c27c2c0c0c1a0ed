// Reading a whole remote folder, the step of every listing and folder walk.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sftp/client.h"

namespace varnolt::sftp {

inline constexpr const char* kTooManyEntries = "на сервере слишком много элементов (больше 1000000)";
inline constexpr const char* kPathTooLong = "слишком длинный путь на сервере";

// What one listed entry holds in memory.
inline std::size_t entry_bytes(const NameEntry& e) { return sizeof(NameEntry) + e.name.size(); }

// Every entry of `folder` but "." and "..", in the server's order; at most
// kMaxListing of them, holding at most `max_bytes` (entry_bytes each):
// beyond that the read stops, `*over_budget` turns true and the error says
// so. The folder's handle is closed in every case.
asio::awaitable<Result<std::vector<NameEntry>>> read_folder(Client& client, const std::string& folder,
                                                            std::size_t max_bytes = SIZE_MAX,
                                                            bool* over_budget = nullptr);

}  // namespace varnolt::sftp
