// The SSH agent protocol messages this program uses (draft-miller-ssh-agent):
// listing identities and signing. libssh talks to a bridge of ours rather
// than to the agent itself, so it sees only the identities we choose to offer
// while signatures still come from the user's agent.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/agent.h"

namespace varnolt::ssh {

inline constexpr std::uint8_t kAgentFailure = 5;
inline constexpr std::uint8_t kAgentRequestIdentities = 11;
inline constexpr std::uint8_t kAgentIdentitiesAnswer = 12;
inline constexpr std::uint8_t kAgentSignRequest = 13;

// Only the first identities the agent lists are offered to a server.
inline constexpr std::size_t kAgentIdentityLimit = 5;

struct AgentIdentity {
    std::string blob;
    std::string comment;
    std::string type;  // the blob's algorithm name
    bool certificate() const;
};

Result<std::vector<AgentIdentity>> parse_identities_answer(std::string_view reply);
std::string identities_answer(const std::vector<AgentIdentity>& identities);

// The first kAgentIdentityLimit identities, certificates left out (they
// still count towards the limit).
std::vector<AgentIdentity> identities_to_offer(const std::vector<AgentIdentity>& listed);

// Answers libssh's agent requests: the identity list from `offered`, sign
// requests for an offered key forwarded to `agent`, anything else refused.
// The first failure of the real agent is kept for the notice. serve() runs
// on the bridge's thread while failure() may be asked from another.
class AgentFilter {
public:
    AgentFilter(platform::AgentConnection& agent, std::vector<AgentIdentity> offered)
        : agent_(agent), offered_(std::move(offered)) {}
    std::string serve(std::string_view request);
    std::optional<Error> failure() const;

private:
    platform::AgentConnection& agent_;
    const std::vector<AgentIdentity> offered_;
    mutable std::mutex mutex_;
    std::optional<Error> failure_;
};

// One login's use of the user's agent: the connection to it, and the
// bridge that libssh talks to instead, offering only the identities chosen
// here.
//
// The agent may wait as long as its user takes to confirm a signature, so
// list() and libssh's login run on threads of their own, and those may
// outlive the coroutine of the login (the program can close meanwhile).
// So the step is shared: make it with std::make_shared and give each
// thread a copy. Every member is safe from any thread.
class AgentStep {
public:
    AgentStep() = default;
    ~AgentStep();
    AgentStep(const AgentStep&) = delete;
    AgentStep& operator=(const AgentStep&) = delete;

    // Connects to the agent (once) and asks it for its identities. Blocks
    // until the agent answers or cancel() is called.
    void list();
    // What the last list() got.
    Result<std::vector<AgentIdentity>> listed() const;

    // Starts the bridge offering `offered` and hands its socket to
    // `session` as its agent socket; nothing when it already runs. Until
    // libssh has taken the socket the bridge owns it (libssh keeps the
    // socket until the session is freed, and one handed over later would
    // replace it without closing it).
    Status start_bridge(ssh_session session, std::vector<AgentIdentity> offered);
    // The first failure of the agent while the bridge served libssh.
    std::optional<Error> failure() const;

    // Ends what the step is blocked on, now and from now on: a request the
    // agent holds, and libssh's wait on the bridge.
    void cancel();

private:
    struct Line;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<Line> line_;  // shared with the bridge's thread
    Result<std::vector<AgentIdentity>> listed_ = Error("агент не ответил");
    std::unique_ptr<platform::AgentBridge> bridge_;
};

}  // namespace varnolt::ssh
