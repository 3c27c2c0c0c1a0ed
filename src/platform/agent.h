// The user's SSH agent, reached the platform's way: the socket named by
// SSH_AUTH_SOCK here; on Windows the OpenSSH agent's named pipe, then
// Pageant. Calls block; they are local and short, and every read has a
// time limit so a stuck agent cannot hold a session forever.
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
};

Result<std::unique_ptr<AgentConnection>> connect_agent();

// A local stream connection whose one end is handed to the SSH library as
// its agent socket; a thread of the bridge answers each framed request on
// the other end with `serve` until the bridge is destroyed. The library owns
// the handed-out end (a duplicate) and closes it itself.
class AgentBridge {
public:
    using Serve = std::function<std::string(std::string_view request)>;
    virtual ~AgentBridge() = default;
    virtual std::intptr_t library_socket() const = 0;
    static Result<std::unique_ptr<AgentBridge>> start(Serve serve);
};

// libssh's agent login over the socket given with ssh_set_agent_socket.
int userauth_agent(ssh_session_struct* session, const char* user);

// Replies above this are refused: far beyond any real identity list.
inline constexpr std::uint32_t kMaxAgentMessage = 256 * 1024;

}  // namespace varnolt::platform
