// The context one hop's host-key check and authentication run in, and the
// two entry points the session calls for every hop after its handshake.
//
// Everything here runs on the session's strand. libssh is non-blocking: a
// call that returns SSH_AGAIN (or SSH_AUTH_AGAIN) is repeated through
// HopContext::again, which waits for the hop's socket between tries.
#pragma once

#include <libssh/libssh.h>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/queue.h"
#include "base/secret.h"
#include "config/connections.h"
#include "ssh/session.h"

namespace varnolt {

class HopContext {
public:
    virtual ~HopContext() = default;

    // This hop's libssh session (handshake done).
    virtual ssh_session session() = 0;
    // This hop's saved connection (host, port, user, key_path as stored).
    virtual const Connection& connection() = 0;

    // Repeats `call` while it returns SSH_AGAIN or SSH_AUTH_AGAIN, waiting
    // for the hop's socket between tries, and returns its final code. Returns
    // SSH_ERROR without calling again when the hop's establishment limit has
    // passed or the tab was closed; the session then reports its own error.
    virtual asio::awaitable<int> again(std::function<int()> call) = 0;

    // As again(), with each try of `call` run on a thread of its own, for
    // library calls that may block outside the runtime's control (libssh's
    // agent login waits on the agent's socket while the agent waits for its
    // user). cancel() must make a blocked try return soon; it is called once
    // when the tab closes or the connection ends meanwhile, or when the
    // runtime goes away. The thread keeps copies of both until the try
    // returns, which may be after this coroutine and its caller are gone:
    // they must own (or share) all they touch but the hop's session.
    // (Taken by reference: GCC 12 destroys a by-value argument of a
    // coroutine twice when the call is in a co_await, and these own things.)
    virtual asio::awaitable<int> again_off_thread(const std::function<int()>& call,
                                                  const std::function<void()>& cancel) = 0;

    // Runs `work`, which does not touch the session, on that thread; false
    // when it had to be cancelled (the tab closed or the connection ended).
    // The same rules as for again_off_thread().
    virtual asio::awaitable<bool> off_thread(const std::function<void()>& work, const std::function<void()>& cancel) = 0;

    // The SSH library's last error, or, once the connection has ended, why:
    // the server's own reason when it gave one, or its silence. (libssh
    // overwrites the reason with "Invalid state" on the next call.)
    virtual Error library_error() = 0;

    // Queues a Notice and wakes the GUI.
    virtual void notice(std::string text) = 0;

    // Queues a HostKeyQuestion and waits for the reply: true = accepted;
    // false on rejection, a dropped reply, a closed tab or the hop's
    // establishment limit.
    virtual asio::awaitable<bool> ask_host_key(HostKeyQuestionData question) = 0;

    // Queues an AuthPrompt and waits for the Answers command (Input and
    // Resize meanwhile are discarded). Errors: "ввод отменён" when the user
    // cancelled, "вкладка закрыта" when the command queue closed, and
    // library_error() when the connection ended while the prompt was open.
    virtual asio::awaitable<Result<std::vector<Secret>>> ask(AuthPromptData prompt) = 0;
};

struct AuthOptions {
    bool use_agent = true;
    bool scan_ssh_dir = true;
    std::optional<std::filesystem::path> profile_dir;  // its ".ssh" is scanned
};

// Checks the server key of ctx.session() against `known_hosts` (asking the
// user about an unknown key, appending an accepted one). An error means the
// key is refused; the session wraps it in its handshake error.
asio::awaitable<Status> verify_host_key(HopContext& ctx, const std::filesystem::path& known_hosts);

// Authenticates ctx.session() as hop.connection.user. An error ends the
// session with that error ("аутентификация не удалась на {user}@{host}",
// "ввод отменён", "вкладка закрыта", or a libssh error).
asio::awaitable<Status> authenticate(HopContext& ctx, const Hop& hop, const AuthOptions& options);

// The open "sftp" subsystem channel of a session, shared by its SFTP client
// and workers. Everything here runs on the session's strand (executor());
// the client reads and writes the channel's byte stream without blocking and
// waits on signal() between tries. Tests put a fake in its place.
class SftpChannel {
public:
    virtual ~SftpChannel() = default;
    // The libssh channel, while the channel is alive (none in fakes).
    virtual ssh_channel channel() = 0;
    virtual asio::any_io_executor executor() = 0;  // the session's strand
    // False once the session has ended or the channel was given up.
    virtual bool alive() const = 0;

    // Copies bytes that have arrived into `buf`: their count, 0 when none
    // is waiting, -1 once the channel has ended (closed by the server, the
    // connection lost, the session over).
    virtual long read(char* buf, std::size_t size) = 0;
    // Hands bytes to the connection: the count taken (0 while the server's
    // window is full), -1 once the channel has ended.
    virtual long write(const char* data, std::size_t size) = 0;
    // Notified whenever bytes move on the connection (and when the channel
    // ends): wait on it between tries.
    virtual std::shared_ptr<Signal> signal() = 0;
    // Gives the channel up (its stream can no longer be trusted): it ends
    // now, and the session opens a fresh one for the next SFTP command.
    virtual void abandon() = 0;
};

}  // namespace varnolt
