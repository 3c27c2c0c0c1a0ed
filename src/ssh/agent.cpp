/*
 * Implements the agent messages used at login, and the filter and step that put a bridge between
 * libssh and the user's agent. parse_identities_answer and identities_answer read and write the
 * identity list, and identities_to_offer trims it. AgentFilter answers libssh on the bridge's
 * thread from that trimmed list and forwards only sign requests for offered keys. AgentStep's
 * list() connects and lists; start_bridge() then builds the filter over the same connection and
 * hands the bridge's socket to the session. cancel() may come at any point and reaches whichever
 * of the connection and bridge exist.
 */
#include "ssh/agent.h"

#include "ssh/auth_wire.h"

namespace varnolt::ssh {

bool AgentIdentity::certificate() const { return type.ends_with("-cert-v01@openssh.com"); }

// Layout: a type byte, a u32 count, then that many (key blob, comment) strings, where each blob
// begins with its algorithm name. Any short read fails the whole list, so no partial list is
// returned.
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

// Writes the same layout that parse_identities_answer reads.
std::string identities_answer(const std::vector<AgentIdentity>& identities) {
    std::string out(1, static_cast<char>(kAgentIdentitiesAnswer));
    put_u32(out, static_cast<std::uint32_t>(identities.size()));
    for (const auto& id : identities) {
        put_string(out, id.blob);
        put_string(out, id.comment);
    }
    return out;
}

// The bound on i counts certificates too: with seven listed and the second a certificate, four are
// offered.
std::vector<AgentIdentity> identities_to_offer(const std::vector<AgentIdentity>& listed) {
    std::vector<AgentIdentity> out;
    for (std::size_t i = 0; i < listed.size() && i < kAgentIdentityLimit; ++i)
        if (!listed[i].certificate()) out.push_back(listed[i]);
    return out;
}

// A sign request's first field after the type byte is the key blob. A missing blob matches no
// identity and is refused.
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
    // Sent unchanged and before taking the lock, so failure() is not held up while the agent waits
    // for its user.
    auto reply = agent_.request(request);
    std::lock_guard lock(mutex_);
    if (!reply) {
        if (!failure_) failure_ = reply.take_error();
        return failure;
    }
    // A refusal is recorded but still passed through to libssh as the agent's own answer.
    if (reply->empty() || static_cast<std::uint8_t>((*reply)[0]) == kAgentFailure) {
        if (!failure_) failure_ = Error("агент отказал в подписи");
    }
    return *reply;
}

std::optional<Error> AgentFilter::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

// The agent connection and the filter in front of it: shared with the
// bridge's thread, which may still be waiting for the agent when the step
// is gone.
struct AgentStep::Line {
    std::unique_ptr<platform::AgentConnection> agent;
    std::optional<AgentFilter> filter;
};

AgentStep::~AgentStep() { cancel(); }

// line_ is copied under the lock so that the request below runs unlocked and cancel() can take the
// mutex to end it.
void AgentStep::list() {
    std::shared_ptr<Line> line;
    {
        std::lock_guard lock(mutex_);
        line = line_;
    }
    // The connection is made only once; a later list() reuses it.
    if (!line) {
        auto agent = platform::connect_agent();
        if (!agent) {
            std::lock_guard lock(mutex_);
            listed_ = agent.take_error();
            return;
        }
        line = std::make_shared<Line>();
        line->agent = std::move(*agent);
        std::lock_guard lock(mutex_);
        // Cancelled while connecting: the request below ends at once.
        if (cancelled_) line->agent->cancel();
        line_ = line;
    }
    auto reply = line->agent->request(std::string(1, static_cast<char>(kAgentRequestIdentities)));
    Result<std::vector<AgentIdentity>> listed =
        reply ? parse_identities_answer(*reply) : Result<std::vector<AgentIdentity>>(reply.take_error());
    std::lock_guard lock(mutex_);
    listed_ = std::move(listed);
}

Result<std::vector<AgentIdentity>> AgentStep::listed() const {
    std::lock_guard lock(mutex_);
    return listed_;
}

Status AgentStep::start_bridge(ssh_session session, std::vector<AgentIdentity> offered) {
    std::lock_guard lock(mutex_);
    // A second call succeeds without replacing the offered list.
    if (bridge_) return {};
    if (!line_) return Error("агент не подключён");
    // Set once, before the bridge's thread exists; read only by it after.
    line_->filter.emplace(*line_->agent, std::move(offered));
    auto bridge = platform::AgentBridge::start(
        [line = line_](std::string_view request) { return line->filter->serve(request); });
    if (!bridge) return bridge.take_error();
    bridge_ = std::move(*bridge);
    // Applies a cancel() that came before the bridge existed.
    if (cancelled_) bridge_->cancel();
    if (ssh_set_agent_socket(session, static_cast<socket_t>(bridge_->library_socket())) != SSH_OK) {
        const char* text = ssh_get_error(session);
        Error e(text && *text ? text : "ошибка SSH");
        bridge_.reset();  // closes the socket libssh did not take
        return e;
    }
    bridge_->handed_over();
    return {};
}

std::optional<Error> AgentStep::failure() const {
    std::lock_guard lock(mutex_);
    return line_ && line_->filter ? line_->filter->failure() : std::nullopt;
}

// cancelled_ stays set, so a connection or bridge made afterwards is cancelled as soon as it is
// created.
void AgentStep::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (line_) line_->agent->cancel();
    if (bridge_) bridge_->cancel();
}

}  // namespace varnolt::ssh
