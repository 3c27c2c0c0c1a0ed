/*
 * Reads every entry of a remote folder. It opens the folder and reads batches until the server
 * says there are no more. It stops with an error past kMaxListing entries or past max_bytes. The
 * handle is closed whatever happened.
 */
#include "sftp/walk.h"

#include "sftp/worker.h"

namespace varnolt::sftp {

asio::awaitable<Result<std::vector<NameEntry>>> read_folder(Client& client, const std::string& folder,
                                                            std::size_t max_bytes, bool* over_budget) {
    if (over_budget) *over_budget = false;
    Result<std::string> handle = co_await client.opendir(folder);
    if (!handle) co_return handle.error();
    std::vector<NameEntry> all;
    std::size_t bytes = 0;
    std::optional<Error> failure;
    for (;;) {
        auto batch = co_await client.readdir(*handle);
        if (!batch) {
            failure = batch.error();
            break;
        }
        if (!*batch) break;
        // The count is checked before a batch is kept, so the listing never passes kMaxListing.
        // Bytes are checked after, so the total may pass max_bytes by one batch before the read
        // stops.
        if (all.size() + (*batch)->size() > kMaxListing) {
            failure = Error(kTooManyEntries);
            break;
        }
        for (NameEntry& e : **batch) {
            bytes += entry_bytes(e);
            all.push_back(std::move(e));
        }
        if (bytes > max_bytes) {
            if (over_budget) *over_budget = true;
            failure = Error("на сервере слишком много данных в папке " + folder);
            break;
        }
    }
    // A folder opened only for reading: a failed close loses nothing.
    (void)co_await client.close(*handle);
    if (failure) co_return *failure;
    co_return all;
}

}  // namespace varnolt::sftp
