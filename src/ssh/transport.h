// How one hop's libssh session reaches its server. libssh runs non-blocking
// on one end of a socket pair; a pump moves bytes between the other end and
// the hop's real stream: a TCP socket for the first hop, a direct-tcpip
// channel of the previous hop for the others. The pump sees every byte from
// the server (keepalive counting) and wakes the session's Signal whenever it
// moved data, so every wait of the session is "wait for the next wake, then
// retry the libssh call".
#pragma once

#include <libssh/libssh.h>

#include <asio/awaitable.hpp>
#include <asio/generic/stream_protocol.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "platform/platform.h"
#include "ssh/session.h"

namespace varnolt::transport {

using Clock = std::chrono::steady_clock;

// libssh may keep output buffered until its next poll without anything
// waking us: every wait on a libssh session retries after this at most.
inline constexpr std::chrono::milliseconds kRepoll{100};
using Executor = asio::strand<asio::io_context::executor_type>;

// What went through the libssh end of a hop's socket pair: the pump counts
// what it delivered into the pair, libssh what it read out of it. Their
// difference is what waits there, known without asking the system.
struct PairCounts {
    ssh_counter_struct libssh{};  // given to libssh; its in_bytes: read from the pair
    std::uint64_t delivered = 0;  // written into the pair by the down pump
    std::size_t unread() const {
        return delivered > libssh.in_bytes ? static_cast<std::size_t>(delivered - libssh.in_bytes) : 0;
    }
};

// One hop's connection. Shared with its pump and keepalive coroutines, which
// hold it until they end.
struct Link : std::enable_shared_from_this<Link> {
    Link(Executor ex, std::shared_ptr<Signal> signal);
    ~Link();

    Executor executor;
    std::shared_ptr<Signal> signal;
    ssh_session session = nullptr;                          // talks over the libssh end of the pair
    std::unique_ptr<platform::HandedSocket> libssh_socket;  // that end
    asio::generic::stream_protocol::socket pump_end;        // the pump's end of the pair
    // Shared with those that read the session's channels (the SFTP channel),
    // which may outlive the link by a little.
    std::shared_ptr<PairCounts> counts = std::make_shared<PairCounts>();
    std::string host;
    std::uint16_t port = 0;

    // Real stream: exactly one of these.
    std::optional<asio::ip::tcp::socket> tcp;
    std::shared_ptr<Link> through;  // previous hop, for a channel stream
    ssh_channel forward = nullptr;  // direct-tcpip channel on through->session

    // Establishment limit of this hop, while it is being set up.
    std::optional<Clock::time_point> deadline;
    asio::steady_timer deadline_timer;
    bool deadline_passed() const { return deadline && Clock::now() >= *deadline; }

    // Keepalive bookkeeping: the pump resets `unanswered` on every byte read.
    Clock::time_point last_rx;
    int unanswered = 0;
    asio::steady_timer keepalive_timer;
    // Before login no server answers a keepalive request: liveness is then
    // the server's silence while it owes a reply (a libssh call waits on it
    // since `owed_since`).
    bool authenticated = false;
    std::optional<Clock::time_point> owed_since;

    bool handshake_done = false;
    bool rx_ended = false;  // the server's side of the stream has ended
    bool lent = false;      // the session is in use on another thread
    // Set once libssh was seen to have lost the connection, with its error
    // text at that moment (a later call overwrites it).
    bool closed_seen = false;
    std::string closed_reason;
    // Notes the connection's end from libssh's state (after each call).
    void note_library_state();
    // Why the connection has ended, once it has: the keepalive limit, or the
    // server's close with its reason when libssh read one.
    std::optional<Error> lost_error() const;
    // As lost_error(), but first lets libssh read what the server sent
    // before it closed (a disconnect message carries the reason).
    std::optional<Error> settle_lost();

    // False once ssh_disconnect ran: libssh has then freed every channel of
    // this session, so the next hop's `forward` must not be touched.
    bool channels_valid() const { return session && !disconnected; }
    bool disconnected = false;

    // Channels the server opens (remote forwards, the agent): the hook says
    // whether it took one; anything it does not take is refused.
    std::function<bool(ssh_message)> on_channel_open;

    int pumps_running = 0;
    bool stopping = false;  // set at teardown: pumps and keepalive end
    bool dropped = false;   // the keepalive limit dropped the connection

    // Creates the libssh session over a fresh socket pair with the client
    // configuration. Error: a libssh or system error text.
    Status create_session(const Connection& c);
    // Starts the pumps over the real stream (tcp or through/forward).
    void start_pumps();
    void start_keepalive(std::chrono::milliseconds interval, int max_unanswered);
    // Sets the establishment deadline and arms its wake-up.
    void set_deadline(Clock::time_point when);
    void clear_deadline();

    // Sends the disconnect message and closes the libssh end of the pair.
    void disconnect();
    // disconnect(), then frees the libssh session.
    void release_session();

    // Sends the disconnect, lets the pumps forward it (bounded wait), then
    // frees the libssh session and closes the stream.
    asio::awaitable<void> shutdown();

    void note_rx();
    void wake() { signal->notify(); }
};

// Whether a read of one channel of a hop's session can find anything, known
// without a system call. Every read of an empty channel costs libssh a
// poll() of its end of the pair, and the relay gives each reader a turn per
// wake-up of the session, whatever woke it. libssh parses every whole packet
// as soon as it reads the bytes, so a channel found empty stays empty until
// libssh reads more of the pair: until then only the pair's end or output
// waiting in libssh (which a poll would flush) is worth a call.
class ChannelInput {
public:
    bool worth_reading(const Link& link) const;
    // After a read that found the channel empty.
    void found_empty(const Link& link);

private:
    std::optional<std::uint64_t> empty_at_;  // libssh's byte count when found empty
};

// libssh's last error text on `s`, or a plain one when it has none.
Error libssh_error(ssh_session s);

// Wakes `signal` when `when` comes; the timer lives in the caller's frame.
void arm_wake(asio::steady_timer& timer, Clock::time_point when, const std::shared_ptr<Signal>& signal);

// How many bytes of channel data libssh may be handed now without blocking
// the strand. libssh keeps its end of the socket pair blocking and, once the
// pair is writable, sends all it has buffered in one call: more than the
// pair can hold would wait for the pump, which runs on this same strand.
// So data goes to libssh only while its own buffer is empty, and only as
// much as fits in the pair with room to spare. 0: wait for the next wake
// (the pump wakes the session whenever it drains the pair).
std::size_t writable_bytes(ssh_session session);

// Repeats `call` while it returns SSH_AGAIN/SSH_AUTH_AGAIN, waking on the
// session's signal. Gives SSH_ERROR when `give_up()` says so.
asio::awaitable<int> repeat(const std::shared_ptr<Signal>& signal, const std::function<int()>& call,
                            const std::function<bool()>& give_up);

// A name lookup for TCP: calls `done` on `ex` with the addresses in the
// system's order or an error text. It may never call it (a lookup that
// hangs); connect_tcp gives up at its limit regardless.
using LookupDone = std::function<void(Result<std::vector<asio::ip::tcp::endpoint>>)>;
using Lookup = std::function<void(Executor ex, const std::string& host, std::uint16_t port, LookupDone done)>;
// The system's resolver, run by the runtime's own thread for blocking work.
void system_lookup(Executor ex, const std::string& host, std::uint16_t port, LookupDone done);

// A TCP connection to (host, port), each looked-up address in turn, within
// `limit` (the lookup included); `deadline` is the hop's establishment
// limit. Errors are the texts of a session failure.
asio::awaitable<Result<asio::ip::tcp::socket>> connect_tcp(Executor ex, const std::string& host, std::uint16_t port,
                                                           std::chrono::milliseconds limit, Clock::time_point deadline,
                                                           const Lookup& lookup = system_lookup);

// Opens the direct-tcpip channel to (host, port) on `through` within `limit`.
asio::awaitable<Result<ssh_channel>> open_forward(const std::shared_ptr<Link>& through, const std::string& host,
                                                  std::uint16_t port, std::chrono::milliseconds limit,
                                                  Clock::time_point deadline);

// Texts of the establishment failures.
inline constexpr const char* kEstablishTimeout = "таймаут установки соединения";
inline constexpr const char* kConnectTimeout = "таймаут подключения";
inline constexpr const char* kConnectFailed = "не удалось подключиться";
inline constexpr const char* kHandshakeFailed = "не удалось установить SSH-соединение (или ключ хоста отклонён)";
inline constexpr const char* kServerSilent = "сервер перестал отвечать";
inline constexpr const char* kServerClosed = "сервер закрыл соединение";

}  // namespace varnolt::transport
