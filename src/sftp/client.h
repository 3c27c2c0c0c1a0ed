// Our SFTP version 3 client over one "sftp" channel of a session.
//
// It runs on the session's strand. Any number of requests may be in flight
// at once, from any number of worker coroutines: a request is encoded and
// handed to the channel at once (submit), and one pump coroutine reads the
// replies, matches them to their requests by id and wakes the waiters. A
// transfer keeps many reads or writes in flight this way.
//
// A reply that breaks the protocol (too long, malformed, for no request)
// means the server cannot be trusted any more: the client fails every
// request in flight and every later one with that error, and gives the
// channel up, so the session opens a fresh one for the next command.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "sftp/wire.h"
#include "ssh/hop.h"

namespace varnolt::sftp {

// One request in flight; `done` turns true when its reply (or the client's
// failure) is in `reply`.
struct Pending {
    std::uint32_t id = 0;
    Type type = Type::Init;
    std::uint32_t max_data = 0;  // READ: the length asked for
    bool done = false;
    Result<Reply> reply{Error("")};
};
using Request = std::shared_ptr<Pending>;

struct ClientOptions {
    // How long the server may take to answer the version exchange.
    std::chrono::milliseconds version_limit{30'000};
};

class Client : public std::enable_shared_from_this<Client> {
public:
    using LeftBehind = std::vector<std::string>;
    explicit Client(std::shared_ptr<SftpChannel> channel, ClientOptions options = {},
                    std::shared_ptr<LeftBehind> left_behind = std::make_shared<LeftBehind>());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const std::shared_ptr<SftpChannel>& channel() const { return channel_; }

    // The version exchange. Runs once; callers that come while it runs wait
    // for it, later ones get its result. Starts the pump.
    asio::awaitable<Status> start();
    // The error that broke the client, if one did.
    const std::optional<Error>& failure() const { return failure_; }
    // Whether the server's VERSION reply offered `extension` (known once
    // start() has succeeded).
    bool offers(std::string_view extension) const;

    // ---- Pipelined requests: sent at once, waited for with wait() ----------
    Request read(std::string_view handle, std::uint64_t offset, std::uint32_t length);
    Request write(std::string_view handle, std::uint64_t offset, std::string_view data);
    Request stat_request(std::string_view path);
    Request lstat_request(std::string_view path);
    Request remove_request(std::string_view path);
    asio::awaitable<void> wait(const Request& request);

    // ---- One request each, waited for ----------------------------------------
    // The arguments are encoded before these return, so temporaries are fine.
    asio::awaitable<Result<std::string>> realpath(std::string_view path);
    asio::awaitable<Result<Attrs>> stat(std::string_view path);
    asio::awaitable<Result<Attrs>> lstat(std::string_view path);
    // The handle; `attrs` are those of a file the open creates.
    asio::awaitable<Result<std::string>> open(std::string_view path, std::uint32_t flags, const Attrs& attrs = {});
    asio::awaitable<Result<std::string>> opendir(std::string_view path);
    // The next entries of an open folder without "." and ".."; none at the end.
    asio::awaitable<Result<std::optional<std::vector<NameEntry>>>> readdir(std::string_view handle);
    asio::awaitable<Status> close(std::string_view handle);
    asio::awaitable<Status> mkdir(std::string_view path);
    asio::awaitable<Status> remove(std::string_view path);
    asio::awaitable<Status> rmdir(std::string_view path);
    asio::awaitable<Status> rename(std::string_view from, std::string_view to);
    // Sent at once, like the pipelined requests: CLOSE, a rename (failing
    // when `to` is there), posix-rename@openssh.com (replacing it), FSETSTAT.
    Request close_request(std::string_view handle);
    Request rename_request(std::string_view from, std::string_view to);
    Request posix_rename_request(std::string_view from, std::string_view to);
    Request fsetstat_request(std::string_view handle, const Attrs& attrs);

    // ---- Replies to results ----------------------------------------------------
    static Status as_status(const Result<Reply>& reply);
    static Result<Attrs> as_attrs(const Result<Reply>& reply);
    static Result<std::string> as_handle(const Result<Reply>& reply);

    // ---- What a dead channel could not clean up --------------------------------
    // Temporary files a failed transfer could not remove because its channel
    // was gone. The list is shared by the clients of one session, so the next
    // channel's client removes them (clear_left_behind, at each command).
    void leave_behind(std::string path) { left_behind_->push_back(std::move(path)); }
    asio::awaitable<void> clear_left_behind();

    // Requests waiting for their reply, and bytes held for the channel.
    std::size_t in_flight() const { return pending_.size(); }
    std::size_t output_buffered() const { return out_.size() - out_start_; }

private:
    Request submit(Type type, std::string packet, std::uint32_t id);
    std::uint32_t next_id() { return next_id_++; }
    // Hands queued output to the channel as far as its window allows.
    void flush();
    // Reads what has arrived and completes the requests it answers; true
    // when anything was read.
    bool read_available();
    void handle_packet(std::string body);
    void fail(Error error);
    asio::awaitable<void> pump();
    asio::awaitable<Result<Reply>> reply_of(Request request);
    asio::awaitable<Status> status_of(Request request);

    std::shared_ptr<SftpChannel> channel_;
    ClientOptions options_;
    std::shared_ptr<Signal> replies_;  // notified when requests complete
    enum class State { New, Starting, Ready, Failed } state_ = State::New;
    std::optional<Error> failure_;
    PacketReader reader_;
    std::string out_;
    std::size_t out_start_ = 0;
    bool flush_posted_ = false;
    std::uint32_t next_id_ = 1;
    std::unordered_map<std::uint32_t, Request> pending_;
    std::vector<std::string> extensions_;  // names the server offered
    std::shared_ptr<LeftBehind> left_behind_;
    std::vector<char> read_buffer_;
};

}  // namespace varnolt::sftp
