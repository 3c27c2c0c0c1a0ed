// The user's SSH agent, reached the platform's way: the socket named by
// SSH_AUTH_SOCK here; on Windows the OpenSSH agent's named pipe, then
// Pageant. Calls block for as long as the agent takes (it may wait for its
// user to confirm a signature), so they run on threads of their own; cancel()
// from another thread makes a blocked call return.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct ssh_session_struct;  // libssh's session

namespace varnolt::platform {

// Messages are given and returned without their 4-byte length prefix.
class AgentConnection {
public:
    virtual ~AgentConnection() = default;
    virtual Result<std::string> request(std::string_view message) = 0;
    // Safe from any thread: the request in progress, and every later one,
    // fail at once.
    virtual void cancel() = 0;
};

Result<std::unique_ptr<AgentConnection>> connect_agent();

// A local stream connection whose one end is handed to the SSH library as
// its agent socket; a thread of the bridge answers each framed request on
// the other end with `serve` until the bridge is destroyed. The handed-out
// end is a duplicate, which the bridge closes until the library has taken
// it (handed_over()), and the library after that.
//
// `serve` may block on the user's agent for as long as its user likes, so
// nothing waits for the bridge's thread: destroying the bridge ends the
// connection, and the thread ends on its own (at once when idle, else as
// `serve` returns), keeping `serve` and whatever it owns until then.
class AgentBridge {
public:
    using Serve = std::function<std::string(std::string_view request)>;
    virtual ~AgentBridge() = default;
    virtual std::intptr_t library_socket() const = 0;
    // The library holds library_socket() from now on and closes it itself.
    virtual void handed_over() = 0;
    // Safe from any thread: ends the connection, so the library's call
    // waiting on it and the bridge's thread both return.
    virtual void cancel() = 0;
    static Result<std::unique_ptr<AgentBridge>> start(Serve serve);
};

// libssh's agent login over the socket given with ssh_set_agent_socket.
int userauth_agent(ssh_session_struct* session, const char* user);

// Replies above this are refused: far beyond any real identity list.
inline constexpr std::uint32_t kMaxAgentMessage = 256 * 1024;

// The framing of every agent message: a big-endian uint32 length, then the
// message.
std::string frame_agent_message(std::string_view message);
// The length a 4-byte prefix announces; an error for 0 or above
// kMaxAgentMessage (a hostile length must not size an allocation).
Result<std::uint32_t> agent_message_length(std::string_view prefix);

}  // namespace varnolt::platform
