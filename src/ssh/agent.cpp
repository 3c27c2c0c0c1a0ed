#include "ssh/agent.h"

#include "ssh/auth_wire.h"

namespace varnolt::ssh {

bool AgentIdentity::certificate() const { return type.ends_with("-cert-v01@openssh.com"); }

Result<std::vector<AgentIdentity>> parse_identities_answer(std::string_view reply) {
    WireReader r(reply);
    auto type = r.byte();
    if (type == kAgentFailure) return Error("агент отказал в списке ключей");
    if (type != kAgentIdentitiesAnswer) return Error("неожиданный ответ агента");
    auto count = r.u32();
    if (!count) return Error("неверный ответ агента");
    std::vector<AgentIdentity> out;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto blob = r.string();
        auto comment = r.string();
        if (!blob || !comment) return Error("неверный ответ агента");
        WireReader b(*blob);
        auto key_type = b.string();
        if (!key_type) return Error("неверный ключ в ответе агента");
        out.push_back({std::string(*blob), std::string(*comment), std::string(*key_type)});
    }
    return out;
}

std::string identities_answer(const std::vector<AgentIdentity>& identities) {
    std::string out(1, static_cast<char>(kAgentIdentitiesAnswer));
    put_u32(out, static_cast<std::uint32_t>(identities.size()));
    for (const auto& id : identities) {
        put_string(out, id.blob);
        put_string(out, id.comment);
    }
    return out;
}

std::vector<AgentIdentity> identities_to_offer(const std::vector<AgentIdentity>& listed) {
    std::vector<AgentIdentity> out;
    for (std::size_t i = 0; i < listed.size() && i < kAgentIdentityLimit; ++i)
        if (!listed[i].certificate()) out.push_back(listed[i]);
    return out;
}

std::string AgentFilter::serve(std::string_view request) {
    const std::string failure(1, static_cast<char>(kAgentFailure));
    WireReader r(request);
    auto type = r.byte();
    if (type == kAgentRequestIdentities) return identities_answer(offered_);
    if (type != kAgentSignRequest) return failure;
    auto blob = r.string();
    bool offered = false;
    for (const auto& id : offered_) offered = offered || (blob && id.blob == *blob);
    if (!offered) return failure;
    auto reply = agent_.request(request);
    if (!reply) {
        if (!failure_) failure_ = reply.take_error();
        return failure;
    }
    if (reply->empty() || static_cast<std::uint8_t>((*reply)[0]) == kAgentFailure) {
        if (!failure_) failure_ = Error("агент отказал в подписи");
    }
    return *reply;
}

}  // namespace varnolt::ssh
