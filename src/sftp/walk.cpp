#include "sftp/walk.h"

#include "sftp/worker.h"

namespace varnolt::sftp {

asio::awaitable<Result<std::vector<NameEntry>>> read_folder(Client& client, const std::string& folder) {
    Result<std::string> handle = co_await client.opendir(folder);
    if (!handle) co_return handle.error();
    std::vector<NameEntry> all;
    std::optional<Error> failure;
    for (;;) {
        auto batch = co_await client.readdir(*handle);
        if (!batch) {
            failure = batch.error();
            break;
        }
        if (!*batch) break;
        if (all.size() + (*batch)->size() > kMaxListing) {
            failure = Error(kTooManyEntries);
            break;
        }
        for (NameEntry& e : **batch) all.push_back(std::move(e));
    }
    // A folder opened only for reading: a failed close loses nothing.
    (void)co_await client.close(*handle);
    if (failure) co_return *failure;
    co_return all;
}

}  // namespace varnolt::sftp
