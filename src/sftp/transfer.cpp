// Download and Upload: plan a work list (folder steps and file steps), then
// run it in order. Files between two folder steps are copied several at a
// time, and each file keeps many reads or writes in flight; a window of
// bytes per transfer bounds what that holds. Data is written in file order.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <deque>
#include <exception>
#include <set>
#include <span>

#include "base/file.h"
#include "sftp/local_file.h"
#include "sftp/names.h"
#include "sftp/pacing.h"
#include "sftp/walk.h"
#include "sftp/worker.h"

namespace varnolt::sftp {
namespace {

namespace fs = std::filesystem;

// Attributes of selected files are asked for this many at a time.
constexpr std::size_t kStatWindow = 64;

struct WorkItem {
    bool folder = false;
    std::string remote;
    fs::path local;
    std::uint64_t size = 0;
};

// One running transfer, shared by the coroutines copying its files.
struct Transfer {
    Client& client;
    const WorkerOptions& options;
    ProgressReporter progress;
    // The copy buffer: local bytes go through it to the client. Writes are
    // encoded into the client's queue before the next read, so one buffer
    // serves every file of the transfer.
    std::vector<char> buffer = std::vector<char>(kCopyBuffer);
    std::size_t in_flight = 0;  // bytes asked for or sent and not yet answered
    // How much of the window uploads use now.
    SendWindow send_window{options.write_window_floor, options.window};
    // The failure that ends the transfer: of the earliest file (in work-list
    // order) that failed. Files before it still finish, files after it stop,
    // so the outcome is the one of copying the files one by one.
    std::optional<Error> failure;
    std::optional<std::size_t> failed_at;
    bool stopped(std::size_t index) const { return failed_at && *failed_at < index; }
    // Local files this batch made, by work-list index (downloads).
    std::vector<std::pair<std::size_t, fs::path>> created;
};

std::string shown(const fs::path& p) { return display_path(p); }

// ---- Download ------------------------------------------------------------------

struct Read {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    Request request;
};

// Copies the open remote file into `file`, in order. Reads cover the size
// the plan saw; one more read beyond it at a time finds the end (or the
// growth of a file that is still being written).
asio::awaitable<Status> fetch(Transfer& t, std::size_t index, const std::string& handle, const WorkItem& item,
                              LocalFile& file) {
    Client& c = t.client;
    const std::uint32_t chunk = std::max<std::uint32_t>(1, t.options.read_size);
    std::deque<Read> inflight;
    std::uint64_t next = 0;
    bool probing = false;
    bool stop = false;
    Status result;
    auto ask = [&](std::uint64_t offset, std::uint32_t length) {
        t.in_flight += length;
        if (offset >= item.size) probing = true;
        return Read{offset, length, c.read(handle, offset, length)};
    };
    for (;;) {
        while (!stop && !t.stopped(index) && (inflight.empty() || t.in_flight < t.options.window)) {
            std::uint32_t length = chunk;
            if (next >= item.size) {
                if (probing) break;
            } else {
                length = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, item.size - next));
            }
            inflight.push_back(ask(next, length));
            next += length;
        }
        if (inflight.empty()) break;
        Read r = std::move(inflight.front());
        inflight.pop_front();
        co_await c.wait(r.request);
        t.in_flight -= r.length;
        if (r.offset >= item.size) probing = false;
        if (stop) continue;  // past the end or failed: only draining
        if (t.stopped(index)) {
            stop = true;
            continue;
        }
        Result<Reply>& reply = r.request->reply;
        if (!reply) {
            result = reply.error().wrap("чтение " + item.remote);
            stop = true;
            continue;
        }
        if (auto* status = std::get_if<StatusReply>(&*reply)) {
            if (status->code != StatusCode::Eof) result = Error(status_text(*status)).wrap("чтение " + item.remote);
            stop = true;  // later replies lie beyond the end: dropped
            continue;
        }
        auto* data = std::get_if<DataReply>(&*reply);
        if (!data) {
            result = Client::as_status(*reply).error().wrap("чтение " + item.remote);
            stop = true;
            continue;
        }
        if (data->data.empty()) {
            stop = true;
            continue;
        }
        // Handed to the disk a copy buffer's worth at a time.
        for (std::size_t off = 0; off < data->data.size() && result; off += kCopyBuffer) {
            const std::size_t n = std::min(kCopyBuffer, data->data.size() - off);
            if (Status w = file.write_all(data->data.data() + off, n); !w)
                result = w.error().wrap("запись " + shown(item.local));
        }
        if (!result) {
            stop = true;
            continue;
        }
        t.progress.add(data->data.size());
        if (data->data.size() < r.length) {
            // A short read: the rest comes before anything already asked for.
            const auto got = static_cast<std::uint32_t>(data->data.size());
            inflight.push_front(ask(r.offset + got, r.length - got));
        }
    }
    co_return result;
}

asio::awaitable<Status> download_file(Transfer& t, std::size_t index, const WorkItem& item) {
    Client& c = t.client;
    Result<std::string> handle = co_await c.open(item.remote, kOpenRead);
    if (!handle) co_return handle.error().wrap("открытие " + item.remote);
    Result<LocalFile> file = LocalFile::create_new(item.local);
    if (!file) {
        (void)co_await c.close(*handle);
        co_return file.error().wrap("создание " + shown(item.local));
    }
    t.created.emplace_back(index, item.local);
    Status copied = co_await fetch(t, index, *handle, item, *file);
    (void)co_await c.close(*handle);  // read-only: nothing to lose
    Status closed = file->close();
    if (!copied) co_return copied;
    if (!closed) co_return closed.error().wrap("запись " + shown(item.local));
    co_return Status();
}

struct Plan {
    std::vector<WorkItem> work;
    std::uint32_t skipped = 0;
};

asio::awaitable<Result<Plan>> plan_download(Client& c, const SftpCommand::Download& command) {
    Plan plan;
    std::set<std::string> planned;
    std::vector<std::size_t> files;  // work items whose size is asked for below
    for (const SftpCommand::DownloadItem& item : command.items) {
        const std::optional<std::string> safe = sanitize_local_name(last_component(item.remote_path));
        if (!safe) co_return Error("недопустимое имя на сервере: " + item.remote_path);
        const fs::path target = free_local_path(command.destination, *safe, planned);
        if (!item.is_dir) {
            files.push_back(plan.work.size());
            plan.work.push_back({false, item.remote_path, target, 0});
            continue;
        }
        std::vector<std::pair<std::string, fs::path>> stack{{item.remote_path, target}};
        while (!stack.empty()) {
            auto [remote, local] = std::move(stack.back());
            stack.pop_back();
            plan.work.push_back({true, remote, local, 0});
            Result<std::vector<NameEntry>> entries = co_await read_folder(c, remote);
            if (!entries) co_return entries.error().wrap("открытие " + remote);
            for (const NameEntry& e : *entries) {
                const std::optional<std::string> entry_name = sanitize_local_name(e.name);
                if (!entry_name) {
                    ++plan.skipped;
                    continue;
                }
                std::string child = join_remote(remote, e.name);
                if (child.size() > kMaxRemotePath) co_return Error(kPathTooLong);
                if (plan.work.size() + stack.size() >= kMaxListing) co_return Error(kTooManyEntries);
                fs::path child_local = free_local_path(local, *entry_name, planned);
                if (e.attrs.is_dir())
                    stack.emplace_back(std::move(child), std::move(child_local));
                else
                    plan.work.push_back({false, std::move(child), std::move(child_local), e.attrs.size.value_or(0)});
            }
        }
    }
    // Sizes of the selected files; one the server will not give counts 0
    // (opening it then reports why).
    std::deque<std::pair<std::size_t, Request>> inflight;
    std::size_t next = 0;
    while (next < files.size() || !inflight.empty()) {
        while (next < files.size() && inflight.size() < kStatWindow) {
            const std::size_t i = files[next++];
            inflight.emplace_back(i, c.stat_request(plan.work[i].remote));
        }
        auto [i, request] = std::move(inflight.front());
        inflight.pop_front();
        co_await c.wait(request);
        if (Result<Attrs> a = Client::as_attrs(request->reply)) plan.work[i].size = a->size.value_or(0);
    }
    co_return plan;
}

// ---- Upload --------------------------------------------------------------------

struct Write {
    std::uint32_t length = 0;
    Request request;
    std::chrono::steady_clock::time_point sent;
};

asio::awaitable<Status> send(Transfer& t, std::size_t index, const std::string& handle, const WorkItem& item,
                             LocalFile& file) {
    Client& c = t.client;
    const std::size_t chunk = std::clamp<std::size_t>(t.options.write_size, 1, kCopyBuffer);
    std::deque<Write> inflight;
    std::uint64_t offset = 0;
    bool end = false;
    Status result;
    for (;;) {
        while (!end && !t.stopped(index) && (inflight.empty() || t.in_flight < t.send_window.bytes())) {
            Result<std::size_t> n = file.read(t.buffer.data(), chunk);
            if (!n) {
                result = n.error().wrap("чтение " + shown(item.local));
                end = true;
                break;
            }
            if (*n == 0) {
                end = true;
                break;
            }
            const auto length = static_cast<std::uint32_t>(*n);
            inflight.push_back(
                {length, c.write(handle, offset, std::string_view(t.buffer.data(), *n)), t.options.now()});
            offset += length;
            t.in_flight += length;
        }
        if (inflight.empty()) break;
        Write w = std::move(inflight.front());
        inflight.pop_front();
        co_await c.wait(w.request);
        t.in_flight -= w.length;
        t.send_window.answered(w.length, w.sent, t.options.now());
        if (!result || t.stopped(index)) {
            end = true;
            continue;
        }
        if (Status s = Client::as_status(w.request->reply); !s) {
            result = s.error().wrap("запись " + item.remote);
            end = true;
            continue;
        }
        t.progress.add(w.length);
    }
    co_return result;
}

asio::awaitable<Status> upload_file(Transfer& t, std::size_t index, const WorkItem& item) {
    Client& c = t.client;
    Result<LocalFile> file = LocalFile::open_read(item.local);
    if (!file) co_return file.error().wrap("открытие " + shown(item.local));
    const bool alone = t.in_flight == 0;
    const auto asked = t.options.now();
    Result<std::string> handle = co_await c.open(item.remote, kOpenWrite | kOpenCreate | kOpenTruncate);
    if (!handle) co_return handle.error().wrap("создание " + item.remote);
    // Nothing of the transfer was in flight when it was asked or answered:
    // its round trip is the link's and the server's, without a queue.
    if (alone && t.in_flight == 0) t.send_window.alone(t.options.now() - asked);
    Status sent = co_await send(t, index, *handle, item, *file);
    // The server may report a write it deferred only here.
    Status closed = co_await c.close(*handle);
    if (!sent) co_return sent;
    if (!closed) co_return closed.error().wrap("запись " + item.remote);
    co_return Status();
}

Result<std::vector<WorkItem>> plan_upload(const SftpCommand::Upload& command) {
    std::vector<WorkItem> work;
    for (fs::path path : command.local_paths) {
        if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
        const std::string name = path.has_filename() ? local_name_text(path.filename()) : shown(path);
        const std::string remote = join_remote(command.remote_dir, name);
        std::error_code ec;
        const fs::file_status st = fs::status(path, ec);
        if (ec) return Error(ec.message()).wrap("открытие " + shown(path));
        if (fs::is_regular_file(st)) {
            const std::uintmax_t size = fs::file_size(path, ec);
            work.push_back({false, remote, path, ec ? 0 : static_cast<std::uint64_t>(size)});
            continue;
        }
        // A device or a pipe would never end (or never start).
        if (!fs::is_directory(st)) return Error("это не файл и не папка").wrap("открытие " + shown(path));
        std::vector<std::pair<fs::path, std::string>> stack{{path, remote}};
        while (!stack.empty()) {
            auto [local, remote_folder] = std::move(stack.back());
            stack.pop_back();
            work.push_back({true, remote_folder, local, 0});
            fs::directory_iterator it(local, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const fs::file_status entry = it->symlink_status(ec);
                if (ec) break;
                const std::string child = join_remote(remote_folder, local_name_text(it->path().filename()));
                // Links (to files or folders) and special files stay home.
                if (fs::is_directory(entry)) {
                    stack.emplace_back(it->path(), child);
                } else if (fs::is_regular_file(entry)) {
                    const std::uintmax_t size = it->file_size(ec);
                    work.push_back({false, child, it->path(), ec ? 0 : static_cast<std::uint64_t>(size)});
                    ec.clear();
                }
            }
            if (ec) return Error(ec.message()).wrap("открытие " + shown(local));
        }
    }
    return work;
}

// ---- Running a work list -----------------------------------------------------------

// Copies `files` with up to options.parallel_files at once; a failure stops
// the files after it (see Transfer::failed_at).
asio::awaitable<Status> run_files(Transfer& t, std::span<const WorkItem> files, bool download) {
    struct Batch {
        std::size_t next = 0;
        unsigned running = 0;
        std::shared_ptr<Signal> ended;
    };
    const auto ex = t.client.channel()->executor();
    auto batch = std::make_shared<Batch>();
    batch->ended = Signal::create(ex);
    t.failure.reset();
    t.failed_at.reset();
    t.created.clear();
    auto failed = [&t](std::size_t index, Error error) {
        if (!t.failed_at || index < *t.failed_at) {
            t.failed_at = index;
            t.failure = std::move(error);
        }
    };
    const auto lanes =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, t.options.parallel_files), files.size()));
    for (unsigned k = 0; k < lanes; ++k) {
        ++batch->running;
        asio::co_spawn(
            ex,
            [&t, files, download, batch, failed]() -> asio::awaitable<void> {
                while (batch->next < files.size() && !t.stopped(batch->next)) {
                    const std::size_t index = batch->next++;
                    try {
                        // (No co_await inside ?: here: GCC 12 miscompiles it.)
                        Status s;
                        if (download)
                            s = co_await download_file(t, index, files[index]);
                        else
                            s = co_await upload_file(t, index, files[index]);
                        if (!s) failed(index, s.error());
                    } catch (const std::exception& e) {
                        failed(index, Error(e.what()));
                    }
                }
                --batch->running;
                batch->ended->notify();
            },
            asio::detached);
    }
    for (;;) {
        const auto seen = batch->ended->generation();
        if (batch->running == 0) break;
        co_await batch->ended->wait(seen);
    }
    // Copying one by one would not have begun the files after the failed
    // one: what they wrote goes (each was made fresh by this transfer).
    for (const auto& [index, path] : t.created)
        if (t.stopped(index)) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    t.created.clear();
    if (t.failure) co_return *t.failure;
    co_return Status();
}

asio::awaitable<Status> execute(Transfer& t, const std::vector<WorkItem>& work, bool download) {
    std::size_t i = 0;
    while (i < work.size()) {
        const WorkItem& step = work[i];
        if (step.folder) {
            if (download) {
                std::error_code ec;
                fs::create_directories(step.local, ec);
                if (ec) co_return Error(ec.message()).wrap("создание " + shown(step.local));
            } else if (!co_await t.client.stat(step.remote)) {
                // Only a folder that is not there yet is made.
                if (Status made = co_await t.client.mkdir(step.remote); !made)
                    co_return made.error().wrap("создание каталога " + step.remote);
            }
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < work.size() && !work[j].folder) ++j;
        if (Status s = co_await run_files(t, std::span<const WorkItem>(work).subspan(i, j - i), download); !s)
            co_return s;
        i = j;
    }
    co_return Status();
}

std::uint64_t total_of(const std::vector<WorkItem>& work) {
    std::uint64_t total = 0;
    for (const WorkItem& w : work) total += w.size;
    return total;
}

}  // namespace

asio::awaitable<void> download(Client& client, const SftpCommand::Download& command, const Events& events,
                               const WorkerOptions& options) {
    const std::uint64_t id = next_transfer_id();
    const std::string first = command.items.empty() ? "" : last_component(command.items.front().remote_path);
    Transfer t{client, options, ProgressReporter(events, options, id, transfer_label(first, command.items.size()))};
    auto done = [&](bool ok, std::string message) {
        events.send({SftpEvent::TransferDone{id, ok, std::move(message)}});
    };

    std::error_code ec;
    fs::create_directories(command.destination, ec);
    if (ec) co_return done(false, Error(ec.message()).wrap("создание " + shown(command.destination)).chain());
    Result<Plan> plan = co_await plan_download(client, command);
    if (!plan) co_return done(false, plan.error().chain());

    t.progress.set_total(total_of(plan->work));
    Status status = co_await execute(t, plan->work, true);
    t.progress.report();
    if (!status) co_return done(false, status.error().chain());
    std::string message = "сохранено в " + shown(command.destination);
    if (plan->skipped > 0) message += "; пропущено элементов с недопустимыми именами: " + std::to_string(plan->skipped);
    done(true, std::move(message));
}

asio::awaitable<void> upload(Client& client, const SftpCommand::Upload& command, const Events& events,
                             const WorkerOptions& options) {
    const std::uint64_t id = next_transfer_id();
    std::string first;
    if (!command.local_paths.empty()) {
        fs::path p = command.local_paths.front();
        if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
        first = p.has_filename() ? local_name_text(p.filename()) : shown(p);
    }
    Transfer t{client, options,
               ProgressReporter(events, options, id, transfer_label(first, command.local_paths.size()))};
    auto finish = [&](bool ok, std::string message) {
        events.send({SftpEvent::TransferDone{id, ok, std::move(message)}});
        events.send({SftpEvent::Refresh{}});
    };

    Result<std::vector<WorkItem>> work = plan_upload(command);
    if (!work) co_return finish(false, work.error().chain());
    t.progress.set_total(total_of(*work));
    Status status = co_await execute(t, *work, false);
    t.progress.report();
    if (!status) co_return finish(false, status.error().chain());
    finish(true, "загружено в " + command.remote_dir);
}

}  // namespace varnolt::sftp
