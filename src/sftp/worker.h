// The SFTP worker: every SftpCommand of a tab runs as a coroutine of its own
// on the session's strand, over the session's one SFTP client, and reports
// through SftpEvents (asking the GUI to redraw after progress reports and
// when it ends). Several commands run at once; their requests interleave on
// the one channel.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/queue.h"
#include "base/waker.h"
#include "sftp/client.h"
#include "sftp/plan.h"
#include "ssh/session.h"

namespace varnolt::sftp {

struct WorkerOptions {
    // Bytes asked for by one READ, and sent by one WRITE (at most the
    // 65536-byte copy buffer).
    std::uint32_t read_size = 64 * 1024;
    std::uint32_t write_size = 64 * 1024;
    // Bytes of one transfer in flight at once, over all its files: the
    // memory a running transfer holds beyond its copy buffer.
    std::size_t window = 2 * 1024 * 1024;
    // Where an upload's window starts and the least it keeps (see
    // SendWindow): what fills a fast link without a long queue at the server.
    std::size_t write_window_floor = 512 * 1024;
    // Files of one transfer copied at once (small files need round trips
    // more than bandwidth).
    unsigned parallel_files = 8;
    std::chrono::milliseconds progress_interval{100};
    // Bytes the plan of one transfer or delete may hold (names, paths and
    // the folder listing being read; see plan.h).
    std::size_t max_plan_bytes = 256u << 20;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    ClientOptions client;
};

// The copy buffer every transfer holds for its whole run.
inline constexpr std::size_t kCopyBuffer = 65536;
// Caps on what a hostile server can make a listing or a folder walk hold.
inline constexpr std::size_t kMaxListing = 1'000'000;
inline constexpr std::size_t kMaxRemotePath = 64 * 1024;
// Bytes one listing shown in the panel may hold (entries of up to 32 KiB
// names, a million of them, would be 32 GB).
inline constexpr std::size_t kMaxListingBytes = 256u << 20;

// Where a worker reports to.
class Events {
public:
    Events(Sender<SftpEvent> sender, Waker waker) : sender_(std::move(sender)), waker_(std::move(waker)) {}
    void send(SftpEvent event) const { sender_.push(std::move(event)); }
    void wake() const { waker_.request_redraw(); }

private:
    Sender<SftpEvent> sender_;
    Waker waker_;
};

// A process-wide transfer id, one per Download or Upload.
std::uint64_t next_transfer_id();

// What a cancelled transfer reports.
inline constexpr const char* kCancelled = "отменено";

// The cancel flags of a session's running transfers, by id. Used on the
// session's strand only: a Cancel command sets the flag its transfer checks
// at each request it waits for.
class CancelBoard {
public:
    std::shared_ptr<const CancelFlag> enlist(std::uint64_t id);
    void cancel(std::uint64_t id);
    void forget(std::uint64_t id);

private:
    std::unordered_map<std::uint64_t, std::shared_ptr<CancelFlag>> flags_;
};

// Runs one command to its end over a started client. A transfer stops once
// `cancelled` turns true (none: it cannot be cancelled); a Cancel command
// does nothing here (the worker start handles it).
asio::awaitable<void> run_command(std::shared_ptr<Client> client, SftpCommand command, const Events& events,
                                  const WorkerOptions& options, std::shared_ptr<const CancelFlag> cancelled = nullptr);

// The worker start a session is given: its first command makes the client
// over the channel (the version exchange failing gives the "не удалось
// открыть SFTP" error), later commands share it; a fresh channel (after the
// old one was given up) gets a fresh client.
SftpWorkerStart make_worker_start(WorkerOptions options = {});

// The operations, each reporting its own events (commands.cpp, transfer.cpp).
asio::awaitable<void> list_folder(Client& client, const SftpCommand::List& command, const Events& events);
asio::awaitable<void> delete_items(Client& client, const SftpCommand::Delete& command, const Events& events,
                                   const WorkerOptions& options);
asio::awaitable<void> make_folder(Client& client, const SftpCommand::Mkdir& command, const Events& events);
asio::awaitable<void> rename_entry(Client& client, const SftpCommand::Rename& command, const Events& events);
asio::awaitable<void> download(Client& client, const SftpCommand::Download& command, const Events& events,
                               const WorkerOptions& options, std::shared_ptr<const CancelFlag> cancelled);
asio::awaitable<void> upload(Client& client, const SftpCommand::Upload& command, const Events& events,
                             const WorkerOptions& options, std::shared_ptr<const CancelFlag> cancelled);

// Progress of one transfer: Progress events at most every interval, plus
// the ones sent unconditionally at the start and the end.
class ProgressReporter {
public:
    ProgressReporter(const Events& events, const WorkerOptions& options, std::uint64_t id, std::string label);
    void set_total(std::uint64_t total);
    void add(std::uint64_t bytes);
    void report();  // now, whatever the time
    std::uint64_t id() const { return id_; }
    std::uint64_t done() const { return done_; }
    const std::string& label() const { return label_; }

private:
    const Events& events_;
    const WorkerOptions& options_;
    std::uint64_t id_;
    std::string label_;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace varnolt::sftp
