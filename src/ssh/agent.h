// The SSH agent protocol messages this program uses (draft-miller-ssh-agent):
// listing identities and signing. libssh talks to a bridge of ours rather
// than to the agent itself, so it sees only the identities we choose to offer
// while signatures still come from the user's agent.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <memory>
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
// The first failure of the real agent is kept for the notice.
class AgentFilter {
public:
    AgentFilter(platform::AgentConnection& agent, std::vector<AgentIdentity> offered)
        : agent_(agent), offered_(std::move(offered)) {}
    std::string serve(std::string_view request);
    const std::optional<Error>& failure() const { return failure_; }

private:
    platform::AgentConnection& agent_;
    std::vector<AgentIdentity> offered_;
    std::optional<Error> failure_;
};

}  // namespace varnolt::ssh
