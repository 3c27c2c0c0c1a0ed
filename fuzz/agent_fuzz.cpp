// Any bytes as what the SSH agent sends back: a length prefix, then the
// reply to an identity-list request. The frame length is bounded, the list
// parses or fails, and whatever parses writes back to the bytes it came from.
#include <cstdlib>
#include <string_view>

#include "platform/agent.h"
#include "ssh/agent.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.size() < 4) {
        if (platform::agent_message_length(in)) std::abort();
        return 0;
    }
    auto length = platform::agent_message_length(in.substr(0, 4));
    if (!length) return 0;
    if (*length == 0 || *length > platform::kMaxAgentMessage) std::abort();
    std::string_view reply = in.substr(4, *length);
    if (platform::frame_agent_message(reply).substr(4) != reply) std::abort();

    auto listed = ssh::parse_identities_answer(reply);
    if (!listed) return 0;
    if (!reply.starts_with(ssh::identities_answer(*listed))) std::abort();
    auto offered = ssh::identities_to_offer(*listed);
    if (offered.size() > ssh::kAgentIdentityLimit || offered.size() > listed->size()) std::abort();
    for (const auto& id : offered)
        if (id.certificate()) std::abort();
    return 0;
}
