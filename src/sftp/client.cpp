/*
 * Runs an SFTP version 3 client over one channel. Each request gets an id and a shared Pending
 * record in pending_, and its encoded packet is appended to out_. flush moves out_ into the
 * channel in pieces; the pump coroutine that start spawns reads replies, cuts them into packets
 * with reader_ and has handle_packet complete the matching Pending. Waiters sleep on replies_,
 * whose generation changes on every notify. start must finish before requests are sent, since
 * submit completes them at once with an error otherwise, and fail is final: every pending request
 * gets its error and later ones get it too.
 */
#include "sftp/client.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace varnolt::sftp {
namespace {

constexpr const char* kChannelClosed = "канал SFTP закрыт";
constexpr const char* kUnexpected = "сервер SFTP прислал неожиданный ответ";
// Bytes asked of the channel per read; reads per turn before the pump lets
// the strand's other work run.
constexpr std::size_t kReadChunk = 64 * 1024;
// Up to 16 reads of 64 KiB each, so at most 1 MiB is taken in before read_available returns and
// the pump yields.
constexpr int kReadsPerTurn = 16;
// libssh can hold output back until its next call without anything waking
// us: the pump looks again after this at most.
constexpr std::chrono::milliseconds kRepoll{100};
// Bytes handed to libssh per write call, so one large queue does not make
// libssh copy it all at once.
constexpr std::size_t kWriteChunk = 256 * 1024;

Error status_error(const StatusReply& s) { return Error(status_text(s)); }

}  // namespace

// replies_ lives on the channel's executor, the same one the pump is spawned on.
Client::Client(std::shared_ptr<SftpChannel> channel, ClientOptions options, std::shared_ptr<LeftBehind> left_behind)
    : channel_(std::move(channel)),
      options_(options),
      replies_(Signal::create(channel_->executor())),
      left_behind_(std::move(left_behind)),
      read_buffer_(kReadChunk) {}

Client::~Client() = default;

asio::awaitable<Status> Client::start() {
    // Only the first call sends the init packet and spawns the pump; later calls just wait for the
    // same outcome. The pump holds a shared_ptr, so the Client must be owned by one.
    if (state_ == State::New) {
        state_ = State::Starting;
        out_ += encode_init();
        flush();
        asio::co_spawn(
            channel_->executor(), [self = shared_from_this()] { return self->pump(); }, asio::detached);
    }
    const auto deadline = std::chrono::steady_clock::now() + options_.version_limit;
    while (state_ == State::Starting) {
        // The generation is read before the state is checked, so a notify in between makes the
        // wait return at once instead of being missed.
        const auto seen = replies_->generation();
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            fail(Error("сервер SFTP не ответил на приветствие"));
            break;
        }
        // The extra millisecond makes a timed-out wait land past the deadline, so the next pass
        // fails instead of waiting again for nothing.
        co_await replies_->wait_at_most(
            seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + std::chrono::milliseconds(1));
    }
    if (state_ == State::Failed) co_return *failure_;
    co_return Status();
}

Request Client::submit(Type type, std::string packet, std::uint32_t id) {
    auto request = std::make_shared<Pending>();
    request->id = id;
    request->type = type;
    // A request made before start or after a failure is returned already done, carrying the stored
    // failure or a not-started error; nothing is queued.
    if (state_ != State::Ready) {
        request->reply = failure_ ? *failure_ : Error("клиент SFTP не запущен");
        request->done = true;
        return request;
    }
    pending_.emplace(id, request);
    out_ += packet;
    // Requests made in one turn of the strand (a transfer refilling its
    // window) go out together: one channel write, one packet where they fit.
    if (output_buffered() >= kWriteChunk) {
        flush();
    } else if (!flush_posted_) {
        flush_posted_ = true;
        asio::post(channel_->executor(), [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->flush_posted_ = false;
                self->flush();
            }
        });
    }
    return request;
}

Request Client::read(std::string_view handle, std::uint64_t offset, std::uint32_t length) {
    const std::uint32_t id = next_id();
    Request r = submit(Type::Read, encode_read(id, handle, offset, length), id);
    // handle_packet rejects a DATA reply longer than this.
    r->max_data = length;
    return r;
}

Request Client::write(std::string_view handle, std::uint64_t offset, std::string_view data) {
    const std::uint32_t id = next_id();
    // Encoded straight into the output queue: the caller's buffer is free
    // again when this returns.
    std::string packet;
    // When the state is not Ready nothing is appended, and submit fails the request anyway; the
    // empty packet that submit appends adds no bytes.
    if (state_ == State::Ready) append_write(out_, id, handle, offset, data);
    return submit(Type::Write, std::move(packet), id);
}

Request Client::stat_request(std::string_view path) {
    const std::uint32_t id = next_id();
    return submit(Type::Stat, encode_path_request(Type::Stat, id, path), id);
}

Request Client::lstat_request(std::string_view path) {
    const std::uint32_t id = next_id();
    return submit(Type::Lstat, encode_path_request(Type::Lstat, id, path), id);
}

asio::awaitable<void> Client::clear_left_behind() {
    if (state_ != State::Ready || left_behind_->empty()) co_return;
    // The list is emptied first, and all removals are submitted before any is awaited, so they go
    // out together.
    std::vector<std::string> paths = std::exchange(*left_behind_, {});
    std::vector<Request> removals;
    for (const std::string& path : paths) removals.push_back(remove_request(path));
    for (std::size_t i = 0; i < removals.size(); ++i) {
        co_await wait(removals[i]);
        // Only a channel that failed too keeps it for the next one; what the
        // server refuses (gone already, no access) is left alone.
        if (!removals[i]->reply) left_behind_->push_back(std::move(paths[i]));
    }
}

Request Client::remove_request(std::string_view path) {
    const std::uint32_t id = next_id();
    return submit(Type::Remove, encode_path_request(Type::Remove, id, path), id);
}

asio::awaitable<void> Client::wait(const Request& request) {
    for (;;) {
        // As in start, the generation is read before done is checked, so a reply that lands in
        // between is not slept through.
        const auto seen = replies_->generation();
        if (request->done) co_return;
        co_await replies_->wait(seen);
    }
}

asio::awaitable<Result<Reply>> Client::reply_of(Request request) {
    co_await wait(request);
    // The reply is moved out, so a Request's reply can be taken only once.
    co_return std::move(request->reply);
}

asio::awaitable<Status> Client::status_of(Request request) {
    co_await wait(request);
    co_return as_status(request->reply);
}

asio::awaitable<Result<std::string>> Client::realpath(std::string_view path) {
    const std::uint32_t id = next_id();
    Request r = submit(Type::Realpath, encode_path_request(Type::Realpath, id, path), id);
    // The request is submitted as soon as realpath is called, not when the result is awaited; the
    // coroutine holds the Request and a reference to the Client, which must outlive it.
    return [](Client& self, Request r) -> asio::awaitable<Result<std::string>> {
        co_await self.wait(r);
        if (!r->reply) co_return r->reply.error();
        if (auto* s = std::get_if<StatusReply>(&*r->reply)) co_return status_error(*s);
        auto* names = std::get_if<NameReply>(&*r->reply);
        if (!names) co_return Error(kUnexpected);
        // An empty NAME reply has no path to return and becomes an error.
        if (names->entries.empty()) co_return Error("no file");
        co_return std::move(names->entries.front().name);
    }(*this, std::move(r));
}

asio::awaitable<Result<Attrs>> Client::stat(std::string_view path) {
    Request r = stat_request(path);
    return [](Client& self, Request r) -> asio::awaitable<Result<Attrs>> {
        co_await self.wait(r);
        co_return as_attrs(r->reply);
    }(*this, std::move(r));
}

asio::awaitable<Result<Attrs>> Client::lstat(std::string_view path) {
    const std::uint32_t id = next_id();
    Request r = submit(Type::Lstat, encode_path_request(Type::Lstat, id, path), id);
    return [](Client& self, Request r) -> asio::awaitable<Result<Attrs>> {
        co_await self.wait(r);
        co_return as_attrs(r->reply);
    }(*this, std::move(r));
}

asio::awaitable<Result<std::string>> Client::open(std::string_view path, std::uint32_t flags, const Attrs& attrs) {
    const std::uint32_t id = next_id();
    Request r = submit(Type::Open, encode_open(id, path, flags, attrs), id);
    return [](Client& self, Request r) -> asio::awaitable<Result<std::string>> {
        co_await self.wait(r);
        co_return as_handle(r->reply);
    }(*this, std::move(r));
}

asio::awaitable<Result<std::string>> Client::opendir(std::string_view path) {
    const std::uint32_t id = next_id();
    Request r = submit(Type::Opendir, encode_path_request(Type::Opendir, id, path), id);
    return [](Client& self, Request r) -> asio::awaitable<Result<std::string>> {
        co_await self.wait(r);
        co_return as_handle(r->reply);
    }(*this, std::move(r));
}

asio::awaitable<Result<std::optional<std::vector<NameEntry>>>> Client::readdir(std::string_view handle) {
    const std::uint32_t id = next_id();
    Request r = submit(Type::Readdir, encode_path_request(Type::Readdir, id, handle), id);
    return [](Client& self, Request r) -> asio::awaitable<Result<std::optional<std::vector<NameEntry>>>> {
        using Batch = std::optional<std::vector<NameEntry>>;
        co_await self.wait(r);
        if (!r->reply) co_return r->reply.error();
        if (auto* s = std::get_if<StatusReply>(&*r->reply)) {
            // An EOF status marks the end of the listing and gives nullopt; a batch emptied by
            // dropping . and .. is still an engaged, empty vector.
            if (s->code == StatusCode::Eof) co_return Batch();
            co_return status_error(*s);
        }
        auto* names = std::get_if<NameReply>(&*r->reply);
        if (!names) co_return Error(kUnexpected);
        std::vector<NameEntry> entries = std::move(names->entries);
        std::erase_if(entries, [](const NameEntry& e) { return e.name == "." || e.name == ".."; });
        co_return Batch(std::move(entries));
    }(*this, std::move(r));
}

asio::awaitable<Status> Client::close(std::string_view handle) { return status_of(close_request(handle)); }

Request Client::close_request(std::string_view handle) {
    const std::uint32_t id = next_id();
    return submit(Type::Close, encode_path_request(Type::Close, id, handle), id);
}

Request Client::rename_request(std::string_view from, std::string_view to) {
    const std::uint32_t id = next_id();
    return submit(Type::Rename, encode_rename(id, from, to), id);
}

Request Client::posix_rename_request(std::string_view from, std::string_view to) {
    const std::uint32_t id = next_id();
    return submit(Type::Extended, encode_posix_rename(id, from, to), id);
}

Request Client::fsetstat_request(std::string_view handle, const Attrs& attrs) {
    const std::uint32_t id = next_id();
    return submit(Type::Fsetstat, encode_fsetstat(id, handle, attrs), id);
}

bool Client::offers(std::string_view extension) const {
    // The names come from the extensions the server listed in its VERSION packet.
    return std::find(extensions_.begin(), extensions_.end(), extension) != extensions_.end();
}

asio::awaitable<Status> Client::mkdir(std::string_view path) {
    const std::uint32_t id = next_id();
    return status_of(submit(Type::Mkdir, encode_mkdir(id, path), id));
}

asio::awaitable<Status> Client::remove(std::string_view path) { return status_of(remove_request(path)); }

asio::awaitable<Status> Client::rmdir(std::string_view path) {
    const std::uint32_t id = next_id();
    return status_of(submit(Type::Rmdir, encode_path_request(Type::Rmdir, id, path), id));
}

asio::awaitable<Status> Client::rename(std::string_view from, std::string_view to) {
    return status_of(rename_request(from, to));
}

Status Client::as_status(const Result<Reply>& reply) {
    if (!reply) return reply.error();
    if (auto* s = std::get_if<StatusReply>(&*reply)) {
        // Only an OK status counts as success; any other reply type is unexpected for these
        // requests.
        if (s->code == StatusCode::Ok) return Status();
        return status_error(*s);
    }
    return Error(kUnexpected);
}

Result<Attrs> Client::as_attrs(const Result<Reply>& reply) {
    if (!reply) return reply.error();
    if (auto* a = std::get_if<AttrsReply>(&*reply)) return a->attrs;
    if (auto* s = std::get_if<StatusReply>(&*reply)) return status_error(*s);
    return Error(kUnexpected);
}

Result<std::string> Client::as_handle(const Result<Reply>& reply) {
    if (!reply) return reply.error();
    if (auto* h = std::get_if<HandleReply>(&*reply)) return h->handle;
    if (auto* s = std::get_if<StatusReply>(&*reply)) return status_error(*s);
    return Error(kUnexpected);
}

// ---- The pump ---------------------------------------------------------------------

void Client::flush() {
    // Each channel write gets at most 256 KiB; a negative result fails the client and ends the
    // loop.
    while (state_ != State::Failed && out_start_ < out_.size()) {
        const std::size_t n = std::min(out_.size() - out_start_, kWriteChunk);
        const long taken = channel_->write(out_.data() + out_start_, n);
        if (taken < 0) {
            fail(Error(kChannelClosed));
            return;
        }
        if (taken == 0) break;  // the window is full; the pump tries again
        out_start_ += static_cast<std::size_t>(taken);
    }
    if (out_start_ == out_.size()) {
        out_.clear();
        out_start_ = 0;
    } else if (out_start_ >= kWriteChunk) {
        out_.erase(0, out_start_);
        out_start_ = 0;
    }
}

bool Client::read_available() {
    bool any = false;
    for (int i = 0; i < kReadsPerTurn && state_ != State::Failed; ++i) {
        const long n = channel_->read(read_buffer_.data(), read_buffer_.size());
        if (n < 0) {
            fail(Error(kChannelClosed));
            break;
        }
        if (n == 0) break;
        any = true;
        // The reader keeps partial packets between calls. The inner loop drains every complete
        // packet; an error fails the client, and an empty result means more bytes are needed.
        reader_.feed(std::string_view(read_buffer_.data(), static_cast<std::size_t>(n)));
        while (state_ != State::Failed) {
            auto next = reader_.next();
            if (!next) {
                fail(next.take_error());
                break;
            }
            if (!*next) break;
            handle_packet(std::move(**next));
        }
    }
    // One notify per call covers every reply completed during it.
    if (any) replies_->notify();
    return any;
}

void Client::handle_packet(std::string body) {
    // While Starting, the first packet must be VERSION. Only version 3 is accepted, and its
    // extension names are kept for offers.
    if (state_ == State::Starting) {
        auto version = decode_version(body);
        if (!version) return fail(version.take_error());
        if (version->version != kVersion)
            return fail(
                Error("сервер SFTP предлагает версию протокола " + std::to_string(version->version) + " вместо 3"));
        for (auto& [name, data] : version->extensions) extensions_.push_back(std::move(name));
        state_ = State::Ready;
        return;
    }
    auto response = decode_response(body);
    if (!response) return fail(response.take_error());
    auto it = pending_.find(response->id);
    // A reply whose id is not in pending_ fails the whole client rather than being skipped.
    if (it == pending_.end())
        return fail(Error("сервер SFTP ответил на неизвестный запрос " + std::to_string(response->id)));
    // (Still in pending_ here, so a failure reaches this request too.)
    if (auto* data = std::get_if<DataReply>(&response->reply); data && data->data.size() > it->second->max_data)
        return fail(Error("сервер SFTP прислал больше данных, чем было запрошено"));
    Request request = std::move(it->second);
    pending_.erase(it);
    // The reply is stored before done is set; waiters see both after read_available notifies.
    request->reply = std::move(response->reply);
    request->done = true;
}

void Client::fail(Error error) {
    // Only the first error counts; it is kept in failure_ for start and for requests submitted
    // later.
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    failure_ = error;
    for (auto& [id, request] : pending_) {
        request->reply = error;
        request->done = true;
    }
    // Queued output is dropped along with the requests, and the channel is abandoned after waiters
    // are notified.
    pending_.clear();
    out_.clear();
    out_start_ = 0;
    replies_->notify();
    channel_->abandon();
}

asio::awaitable<void> Client::pump() {
    const std::shared_ptr<Signal> signal = channel_->signal();
    const auto ex = co_await asio::this_coro::executor;
    while (state_ != State::Failed) {
        // Read before any work, so a channel signal raised during flushing or reading ends the
        // wait below at once.
        const auto seen = signal->generation();
        if (!channel_->alive()) {
            fail(Error(kChannelClosed));
            break;
        }
        // Queued requests go out before reading.
        flush();
        const bool got = read_available();
        flush();  // window adjustments come with what was read
        if (state_ == State::Failed) break;
        if (got) {
            // More may be waiting: look again once the strand's other work
            // (the connection's pumps, the relay, the workers) had its turn.
            co_await asio::post(ex, asio::use_awaitable);
            continue;
        }
        // Nothing arrived: sleep until the channel signals or 100 ms pass, whichever comes first.
        co_await signal->wait_at_most(seen, kRepoll);
    }
}

}  // namespace varnolt::sftp
