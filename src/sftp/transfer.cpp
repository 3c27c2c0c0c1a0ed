// Download and Upload: plan (plan.cpp), then run the plan's groups in order.
// The files of a group are copied several at a time, and each file keeps many
// reads or writes in flight; a window of bytes per transfer bounds what that
// holds. Data is written in file order.
//
// No file is ever half there under its real name: a download writes a
// hidden temporary file next to its target and gives it its name once every
// byte has arrived; an upload writes a temporary remote file and renames it
// at the end (over the old file with posix-rename@openssh.com when it
// replaces one). A failed file's temporary file is removed.
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <deque>
#include <exception>

#include "base/file.h"
#include "platform/random.h"
#include "sftp/disk.h"
#include "sftp/local_file.h"
#include "sftp/names.h"
#include "sftp/pacing.h"
#include "sftp/plan.h"
#include "sftp/worker.h"

namespace varnolt::sftp {
namespace {

namespace fs = std::filesystem;

// Names a temporary file may try before giving up (each taken one was left
// by an earlier run).
constexpr std::uint64_t kTempTries = 8;
// Bytes of a download's data waiting for its disk before its reads wait.
constexpr std::size_t kDiskBacklog = 1024 * 1024;

// One file of a running transfer, its paths made from its plan entry.
struct WorkItem {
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
    // The failure that ends the transfer: of the earliest file (in plan
    // order) that failed. Files before it still finish, files after it do
    // not start, so the outcome is the one of copying the files one by one.
    std::optional<Error> failure;
    std::optional<std::size_t> failed_at;
    // Set by a Cancel: every file stops at the next reply it waits for.
    std::shared_ptr<const CancelFlag> cancelled;
    bool stopped(std::size_t index) const { return *cancelled || (failed_at && *failed_at < index); }
    // Temporary names: a random start, a block of them per file.
    std::uint64_t temp_nonce = 0;
    std::uint64_t next_temp() { return temp_nonce += kTempTries; }
    // Notified by the disk threads as their jobs of this transfer end.
    std::shared_ptr<Signal> disk_done = Signal::create(client.channel()->executor());
};

std::string shown(const fs::path& p) { return display_path(p); }

std::uint64_t random_nonce() {
    std::uint64_t n = 0;
    // Without the generator, the clock still keeps two runs apart; creating
    // the file exclusively keeps it safe either way.
    if (!platform::fill_random(&n, sizeof n))
        n = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return n;
}

// ---- Download ------------------------------------------------------------------

struct Read {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    Request request;
};

// A download's local file. The coroutine and the disk jobs it posts share
// it, so no job outlives what it writes to. Until it has its name it is a
// temporary file, removed if the transfer goes away without finishing it
// (the program closing, say).
struct LocalTarget {
    LocalFile file;
    fs::path temp;
    bool named = false;
    // A write that failed, seen by the coroutine at its next reply.
    std::optional<Error> error;  // written before `failed`
    std::atomic<bool> failed{false};

    ~LocalTarget() {
        if (named || temp.empty()) return;
        (void)file.close();
        std::error_code ignored;
        fs::remove(system_path(temp), ignored);
    }
};

// Copies the open remote file into `target`, in order. Reads cover the size
// the plan saw; one more read beyond it at a time finds the end (or the
// growth of a file that is still being written). The data goes to the disk
// threads as it comes; the reads wait only when the disk falls behind.
asio::awaitable<Status> fetch(Transfer& t, std::size_t index, const std::string& handle, const WorkItem& item,
                              DiskLane& disk, const std::shared_ptr<LocalTarget>& target) {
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
        if (target->failed.load(std::memory_order_acquire)) {
            result = target->error->wrap("запись " + shown(item.local));
            stop = true;
            continue;
        }
        const std::size_t got = data->data.size();
        disk.post(
            [target, bytes = std::move(data->data)] {
                if (target->failed.load(std::memory_order_relaxed)) return;
                if (Status w = target->file.write_all(bytes.data(), bytes.size()); !w) {
                    target->error = w.error();
                    target->failed.store(true, std::memory_order_release);
                }
            },
            got);
        t.progress.add(got);
        if (got < r.length) {
            // A short read: the rest comes before anything already asked for.
            inflight.push_front(ask(r.offset + got, r.length - static_cast<std::uint32_t>(got)));
        }
        if (disk.held() > kDiskBacklog) co_await disk.until_held_at_most(kDiskBacklog / 2);
    }
    // Cancelled, or an earlier file failed (its error is the one shown).
    if (result && t.stopped(index)) result = Error(kCancelled);
    co_return result;
}

// Makes the temporary file of a download in its target's folder (on a disk
// thread).
Status create_temp(LocalTarget& target, const fs::path& local, std::uint64_t nonce) {
    const std::string name = local_name_text(local.filename());
    for (std::uint64_t attempt = 0;; ++attempt) {
        fs::path temp = local.parent_path() / local_path(temp_name(name, nonce + attempt));
        Result<LocalFile> file = LocalFile::create_new(temp, true);
        if (file) {
            target.file = std::move(*file);
            target.temp = std::move(temp);
            return Status();
        }
        // Another file of that name (left by an earlier run): the next one.
        std::error_code ec;
        if (attempt + 1 >= kTempTries || !fs::exists(fs::symlink_status(system_path(temp), ec))) return file.error();
    }
}

// Gives the finished temporary file its name: the one planned, or, when
// something took that name meanwhile, the next free numbered one. Never
// replaces anything.
Status give_final_name(const fs::path& temp, const fs::path& target) {
    const std::string name = local_name_text(target.filename());
    for (unsigned n = 0;; ++n) {
        const fs::path candidate = n == 0 ? target : target.parent_path() / local_path(numbered_name(name, n));
        Result<bool> renamed = rename_no_replace(temp, candidate);
        if (!renamed) return renamed.error();
        if (*renamed) return Status();
    }
}

asio::awaitable<Status> download_file(Transfer& t, std::size_t index, const WorkItem& item) {
    Client& c = t.client;
    Result<std::string> handle = co_await c.open(item.remote, kOpenRead);
    if (!handle) co_return handle.error().wrap("открытие " + item.remote);
    DiskLane disk(t.disk_done);
    auto target = std::make_shared<LocalTarget>();
    auto create = [target, local = item.local, nonce = t.next_temp()] { return create_temp(*target, local, nonce); };
    const Status created = co_await disk.run(create);
    if (!created) {
        (void)co_await c.close(*handle);
        co_return created.error().wrap("создание " + shown(item.local));
    }
    const Status fetched = co_await fetch(t, index, *handle, item, disk, target);
    (void)co_await c.close(*handle);  // read-only: nothing to lose
    // After the last write: close, and the name once all of it is there.
    auto finish = [target, fetched, local = item.local]() -> Status {
        Status result = fetched;
        if (result && target->failed.load(std::memory_order_acquire))
            result = target->error->wrap("запись " + shown(local));
        if (Status closed = target->file.close(); result && !closed)
            result = closed.error().wrap("запись " + shown(local));
        if (result) {
            if (Status named = give_final_name(target->temp, local); !named)
                result = named.error().wrap("создание " + shown(local));
            else
                target->named = true;
        }
        if (!result) {
            std::error_code ignored;
            fs::remove(system_path(target->temp), ignored);
            target->temp.clear();
        }
        return result;
    };
    co_return co_await disk.run(finish);
}

// ---- Upload --------------------------------------------------------------------

struct Write {
    std::uint32_t length = 0;
    Request request;
    std::chrono::steady_clock::time_point sent;
};

// Writes the local file to the open remote one. (Its reads stay on the
// session's strand: a read the system has cached costs less than handing it
// to a disk thread and back.)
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
    // Cancelled, or an earlier file failed (its error is the one shown).
    if (result && t.stopped(index)) result = Error(kCancelled);
    co_return result;
}

// Removes a remote file this transfer made and no longer wants; when the
// channel is gone, the next one does it.
asio::awaitable<void> discard_remote(Client& c, const std::string& path) {
    Request r = c.remove_request(path);
    co_await c.wait(r);
    if (!r->reply) c.leave_behind(path);
}

// How an upload puts its file in place.
enum class Placing {
    Fresh,    // nothing there: a temporary file, renamed at the end
    Replace,  // a file there: a temporary file renamed over it (posix-rename)
    InPlace,  // a file the server cannot replace whole, or a link: written through
};

asio::awaitable<Status> upload_file(Transfer& t, std::size_t index, const WorkItem& item, bool fresh_folder) {
    Client& c = t.client;
    DiskLane disk(t.disk_done);
    auto open = [local = item.local] { return LocalFile::open_read(local); };
    Result<LocalFile> file = co_await disk.run(open);
    if (!file) co_return file.error().wrap("открытие " + shown(item.local));

    // What is there now decides how the file is put in place. In a folder
    // this transfer has just made there is nothing to ask about.
    Placing placing = Placing::Fresh;
    Attrs existing;
    if (!fresh_folder) {
        if (Result<Attrs> a = co_await c.lstat(item.remote)) {
            if (a->is_dir()) co_return Error("на сервере это папка").wrap("создание " + item.remote);
            existing = *a;
            // A link is written through (its target is what the user means),
            // and a server without the atomic rename gets today's
            // truncate-and-write.
            placing = a->is_link() || !c.offers(kPosixRename) ? Placing::InPlace : Placing::Replace;
        }
    }
    const std::size_t slash = item.remote.rfind('/');
    const std::string temp = (slash == std::string::npos ? std::string() : item.remote.substr(0, slash + 1)) +
                             temp_name(last_component(item.remote), t.next_temp());
    // A replacement is made with the permissions of the file it replaces,
    // so its content is never more open than the old one was.
    Attrs create;
    if (placing == Placing::Replace && existing.permissions) create.permissions = *existing.permissions & 07777;

    const bool alone = t.in_flight == 0;
    const auto asked = t.options.now();
    // (No co_await inside ?: here: GCC 12 miscompiles it.)
    Result<std::string> handle = Error("");
    if (placing == Placing::InPlace)
        handle = co_await c.open(item.remote, kOpenWrite | kOpenCreate | kOpenTruncate);
    else
        handle = co_await c.open(temp, kOpenWrite | kOpenCreate | kOpenExclusive, create);
    if (!handle && placing == Placing::Replace) {
        // A folder we may not create files in, holding a file we may write.
        placing = Placing::InPlace;
        handle = co_await c.open(item.remote, kOpenWrite | kOpenCreate | kOpenTruncate);
    }
    if (!handle) co_return handle.error().wrap("создание " + item.remote);
    // Nothing of the transfer was in flight when it was asked or answered:
    // its round trip is the link's and the server's, without a queue.
    if (alone && t.in_flight == 0) t.send_window.alone(t.options.now() - asked);

    // Exactly those permissions: the server's umask may have taken bits off.
    Request mode = create.permissions ? c.fsetstat_request(*handle, create) : nullptr;
    Status sent = co_await send(t, index, *handle, item, *file);
    // The server may report a write it deferred only at the close. A fresh
    // file's rename goes with it (it fails where a name has appeared
    // meanwhile); a replacement waits for the close to have succeeded.
    Request closed = c.close_request(*handle);
    Request named = sent && placing == Placing::Fresh ? c.rename_request(temp, item.remote) : nullptr;
    co_await c.wait(closed);
    if (mode) co_await c.wait(mode);  // a mode the server will not set costs nothing more
    Status result = sent;
    if (result) {
        if (Status s = Client::as_status(closed->reply); !s) result = s.error().wrap("запись " + item.remote);
    }
    if (placing == Placing::InPlace) co_return result;
    if (named) {
        co_await c.wait(named);
        Status s = Client::as_status(named->reply);
        if (!result && s) {
            // Named although its close failed: the file is ours, and not whole.
            co_await discard_remote(c, item.remote);
            co_return result;
        }
        if (result && !s) result = s.error().wrap("создание " + item.remote);
    } else if (result) {
        Request replaced = c.posix_rename_request(temp, item.remote);
        co_await c.wait(replaced);
        if (Status s = Client::as_status(replaced->reply); !s) result = s.error().wrap("запись " + item.remote);
    }
    if (!result) co_await discard_remote(c, temp);
    co_return result;
}

// ---- Running a plan ----------------------------------------------------------------

// Copies the files of one group with up to options.parallel_files at once;
// a failure stops the files after it (see Transfer::failed_at).
asio::awaitable<Status> run_files(Transfer& t, const PlanGroup& group, const Plan& plan, bool download,
                                  bool fresh_folder) {
    struct Batch {
        std::size_t next = 0;
        unsigned running = 0;
        std::shared_ptr<Signal> ended;
    };
    const auto ex = t.client.channel()->executor();
    auto batch = std::make_shared<Batch>();
    batch->ended = Signal::create(ex);
    batch->next = group.begin;
    t.failure.reset();
    t.failed_at.reset();
    auto failed = [&t](std::size_t index, Error error) {
        if (!t.failed_at || index < *t.failed_at) {
            t.failed_at = index;
            t.failure = std::move(error);
        }
    };
    const auto lanes =
        static_cast<unsigned>(std::min<std::size_t>(std::max(1u, t.options.parallel_files), group.end - group.begin));
    for (unsigned k = 0; k < lanes; ++k) {
        ++batch->running;
        asio::co_spawn(
            ex,
            [&t, &group, &plan, download, fresh_folder, batch, failed]() -> asio::awaitable<void> {
                while (batch->next < group.end && !t.stopped(batch->next)) {
                    const std::size_t index = batch->next++;
                    try {
                        const PlanFile& f = plan.files[index];
                        const WorkItem item{Plan::remote_path(group, f), Plan::local_path(group, f), f.size};
                        // (No co_await inside ?: here: GCC 12 miscompiles it.)
                        Status s;
                        if (download)
                            s = co_await download_file(t, index, item);
                        else
                            s = co_await upload_file(t, index, item, fresh_folder);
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
    if (t.failure) co_return *t.failure;
    co_return Status();
}

asio::awaitable<Status> execute(Transfer& t, const Plan& plan, bool download) {
    for (const PlanGroup& group : plan.groups) {
        if (*t.cancelled) co_return Error(kCancelled);
        bool fresh = false;
        if (group.make) {
            if (download) {
                DiskLane disk(t.disk_done);
                auto make = [local = group.local] { return make_folders(local); };
                if (Status made = co_await disk.run(make); !made)
                    co_return made.error().wrap("создание " + shown(group.local));
            } else if (!co_await t.client.stat(group.remote)) {
                // Only a folder that is not there yet is made.
                if (Status made = co_await t.client.mkdir(group.remote); !made)
                    co_return made.error().wrap("создание каталога " + group.remote);
                fresh = true;
            }
        }
        if (group.begin == group.end) continue;
        if (Status s = co_await run_files(t, group, plan, download, fresh); !s)
            co_return *t.cancelled ? Error(kCancelled) : s;
    }
    co_return Status();
}

}  // namespace

asio::awaitable<void> download(Client& client, const SftpCommand::Download& command, const Events& events,
                               const WorkerOptions& options, std::shared_ptr<const CancelFlag> cancelled) {
    const std::uint64_t id = command.id ? command.id : next_transfer_id();
    const std::string first = command.items.empty() ? "" : last_component(command.items.front().remote_path);
    Transfer t{client, options, ProgressReporter(events, options, id, transfer_label(first, command.items.size()))};
    t.temp_nonce = random_nonce();
    t.cancelled = std::move(cancelled);
    auto done = [&](bool ok, std::string message) {
        events.send({SftpEvent::TransferDone{id, ok, std::move(message)}});
    };

    DiskLane disk(t.disk_done);
    auto make = [to = command.destination] { return make_folders(to); };
    if (Status made = co_await disk.run(make); !made)
        co_return done(false, made.error().wrap("создание " + shown(command.destination)).chain());
    Result<Plan> plan = co_await plan_download(client, command, options, *t.cancelled);
    if (!plan) co_return done(false, plan.error().chain());

    t.progress.set_total(plan->total());
    Status status = co_await execute(t, *plan, true);
    t.progress.report();
    if (!status) co_return done(false, status.error().chain());
    done(true, "сохранено в " + shown(command.destination) + plan->skipped_text());
}

asio::awaitable<void> upload(Client& client, const SftpCommand::Upload& command, const Events& events,
                             const WorkerOptions& options, std::shared_ptr<const CancelFlag> cancelled) {
    const std::uint64_t id = command.id ? command.id : next_transfer_id();
    std::string first;
    if (!command.local_paths.empty()) {
        fs::path p = command.local_paths.front();
        if (!p.has_filename() && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
        first = p.has_filename() ? local_name_text(p.filename()) : shown(p);
    }
    Transfer t{client, options,
               ProgressReporter(events, options, id, transfer_label(first, command.local_paths.size()))};
    t.temp_nonce = random_nonce();
    t.cancelled = std::move(cancelled);
    auto finish = [&](bool ok, std::string message) {
        events.send({SftpEvent::TransferDone{id, ok, std::move(message)}});
        events.send({SftpEvent::Refresh{}});
    };

    // The local walk runs on a disk thread: a huge tree or a slow disk must
    // not hold up the session.
    DiskLane disk(t.disk_done);
    auto walk = [command, options, cancelled = t.cancelled] { return plan_upload(command, options, *cancelled); };
    Result<Plan> plan = co_await disk.run(walk);
    if (!plan) co_return finish(false, plan.error().chain());
    t.progress.set_total(plan->total());
    Status status = co_await execute(t, *plan, false);
    t.progress.report();
    if (!status) co_return finish(false, status.error().chain());
    finish(true, "загружено в " + command.remote_dir + plan->skipped_text());
}

}  // namespace varnolt::sftp
