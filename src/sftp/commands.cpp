// The commands that are not transfers: List, Delete, Mkdir, Rename.
#include <deque>

#include "sftp/names.h"
#include "sftp/plan.h"
#include "sftp/walk.h"
#include "sftp/worker.h"

namespace varnolt::sftp {
namespace {

// Link targets are looked up this many at a time.
constexpr std::size_t kStatWindow = 64;

void send_error(const Events& events, const Error& error) { events.send({SftpEvent::Error{error.chain()}}); }

}  // namespace

asio::awaitable<void> list_folder(Client& client, const SftpCommand::List& command, const Events& events) {
    // "~" is the home folder (the server's start folder): the shell's prompt
    // names folders that way, and the server knows nothing of it.
    std::string path = command.path;
    if (path == "~" || path.starts_with("~/")) {
        Result<std::string> home = co_await client.realpath(".");
        if (!home) co_return send_error(events, home.error());
        path = path.size() == 1 ? *home : join_remote(*home, path.substr(2));
    }
    Result<std::string> absolute = co_await client.realpath(path);
    if (!absolute) co_return send_error(events, absolute.error());
    const std::string& folder = *absolute;

    bool over = false;
    Result<std::vector<NameEntry>> read = co_await read_folder(client, folder, kMaxListingBytes, &over);
    if (!read) co_return send_error(events, over ? Error("папка слишком велика (список больше 256 МБ)") : read.error());

    std::vector<RemoteEntry> entries;
    entries.reserve(read->size());
    std::vector<std::size_t> links;
    for (NameEntry& e : *read) {
        RemoteEntry r;
        r.name = std::move(e.name);
        r.mtime = e.attrs.mtime;
        r.permissions = e.attrs.permissions;
        r.size = e.attrs.size.value_or(0);
        r.is_dir = e.attrs.is_dir();
        r.is_link = e.attrs.is_link();
        if (r.is_link) links.push_back(entries.size());
        entries.push_back(std::move(r));
    }

    // A link shows what it points to; a broken one keeps its own attributes.
    std::deque<std::pair<std::size_t, Request>> inflight;
    std::size_t next = 0;
    while (next < links.size() || !inflight.empty()) {
        while (next < links.size() && inflight.size() < kStatWindow) {
            const std::size_t i = links[next++];
            inflight.emplace_back(i, client.stat_request(join_remote(folder, entries[i].name)));
        }
        auto [i, request] = std::move(inflight.front());
        inflight.pop_front();
        co_await client.wait(request);
        if (Result<Attrs> target = Client::as_attrs(request->reply)) {
            entries[i].is_dir = target->is_dir();
            entries[i].size = target->size.value_or(0);
            entries[i].mtime = target->mtime;
        }
    }
    events.send({SftpEvent::Listing{folder, std::move(entries), client.offers(kPosixRename)}});
}

asio::awaitable<void> delete_items(Client& client, const SftpCommand::Delete& command, const Events& events,
                                   const WorkerOptions& options) {
    const std::size_t limit = options.max_plan_bytes;
    for (const SftpCommand::DeleteItem& item : command.items) {
        auto failed = [&](const Error& cause) { send_error(events, cause.wrap("удаление " + item.remote_path)); };
        if (!item.recursive) {
            if (Status s = co_await client.remove(item.remote_path); !s) co_return failed(s.error());
            continue;
        }
        // The whole tree is walked before anything goes, so a tree too large
        // to plan is left whole. Files keep their folder's index and their
        // name, not a path each (see plan.h).
        std::vector<std::string> folders{item.remote_path};
        std::vector<std::pair<std::size_t, std::string>> files;
        std::size_t bytes = sizeof(std::string) + item.remote_path.size();
        std::vector<std::size_t> stack{0};
        while (!stack.empty()) {
            const std::size_t folder = stack.back();
            stack.pop_back();
            bool over = false;
            Result<std::vector<NameEntry>> entries =
                co_await read_folder(client, folders[folder], limit > bytes ? limit - bytes : 0, &over);
            if (!entries) co_return failed(over ? plan_too_large(limit) : entries.error());
            std::size_t listing = 0;
            for (const NameEntry& e : *entries) listing += entry_bytes(e);
            for (NameEntry& e : *entries) {
                if (folders[folder].size() + 1 + e.name.size() > kMaxRemotePath) co_return failed(Error(kPathTooLong));
                if (folders.size() + files.size() >= kMaxListing) co_return failed(Error(kTooManyEntries));
                if (e.attrs.is_dir()) {
                    folders.push_back(join_remote(folders[folder], e.name));
                    bytes += sizeof(std::string) + folders.back().size();
                    stack.push_back(folders.size() - 1);
                } else {
                    bytes += sizeof(files.front()) + e.name.size();
                    files.emplace_back(folder, std::move(e.name));
                }
                if (bytes + listing > limit) co_return failed(plan_too_large(limit));
            }
        }
        for (const auto& [folder, name] : files)
            if (Status s = co_await client.remove(join_remote(folders[folder], name)); !s) co_return failed(s.error());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)
            if (Status s = co_await client.rmdir(*it); !s) co_return failed(s.error());
    }
    events.send({SftpEvent::Refresh{}});
}

asio::awaitable<void> make_folder(Client& client, const SftpCommand::Mkdir& command, const Events& events) {
    if (Status s = co_await client.mkdir(command.path); !s) co_return send_error(events, s.error());
    events.send({SftpEvent::Refresh{}});
}

asio::awaitable<void> rename_entry(Client& client, const SftpCommand::Rename& command, const Events& events) {
    // A failed test (other than "exists") lets the rename go ahead: the
    // server's own answer to it is the better message.
    if (Result<Attrs> there = co_await client.lstat(command.to); there)
        co_return send_error(events, Error(command.to + " уже существует"));
    if (Status s = co_await client.rename(command.from, command.to); !s) co_return send_error(events, s.error());
    events.send({SftpEvent::Refresh{}});
}

}  // namespace varnolt::sftp
