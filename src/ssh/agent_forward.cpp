#include "ssh/agent_forward.h"

#include <algorithm>

#include "ssh/agent.h"

namespace varnolt {

AgentForward::AgentForward(FlowContext context) : cx_(std::move(context)), thread_(cx_.signal) {}

AgentForward::~AgentForward() { stop(); }

void AgentForward::add(ssh_channel channel) {
    auto c = std::make_unique<Channel>();
    c->channel = channel;
    channels_.push_back(std::move(c));
}

void AgentForward::stop() {
    {
        std::lock_guard lock(agent_mutex_);
        if (agent_) agent_->cancel();
    }
    for (auto& c : channels_) {
        if (c->channel && cx_.target->channels_valid()) {
            if (ssh_channel_is_open(c->channel)) ssh_channel_close(c->channel);
            ssh_channel_free(c->channel);
        }
        c->channel = nullptr;
    }
    // The thread's call has been cancelled: the OffThread's destructor waits for it.
}

// On the thread: one request to the agent, connected on first use and again
// after a failure. A failure is answered as the agent would refuse.
std::string AgentForward::answer(std::string_view message) {
    {
        std::lock_guard lock(agent_mutex_);
        if (!agent_) {
            auto connected = platform::connect_agent();
            if (!connected) return std::string(1, static_cast<char>(ssh::kAgentFailure));
            agent_ = std::move(*connected);
        }
    }
    Result<std::string> reply = agent_->request(message);
    if (reply) return std::move(*reply);
    std::lock_guard lock(agent_mutex_);
    agent_.reset();
    return std::string(1, static_cast<char>(ssh::kAgentFailure));
}

void AgentForward::ask_agent(std::string message) {
    thread_.start([this, message = std::move(message)] { reply_ = answer(message); });
}

bool AgentForward::step() {
    bool moved = false;
    if (asking_ && thread_.done()) {
        asking_->out += platform::frame_agent_message(reply_);
        asking_->asked = false;
        asking_ = nullptr;
        moved = true;
    }
    for (auto& c : channels_) moved |= step_channel(*c);
    std::erase_if(channels_, [this](const std::unique_ptr<Channel>& c) { return !c->channel && asking_ != c.get(); });
    return moved;
}

bool AgentForward::step_channel(Channel& c) {
    if (!c.channel) return false;
    bool moved = false;
    auto drop = [&] {
        if (cx_.target->channels_valid()) {
            if (ssh_channel_is_open(c.channel)) ssh_channel_close(c.channel);
            ssh_channel_free(c.channel);
        }
        c.channel = nullptr;
        return true;
    };
    if (!cx_.target->channels_valid()) return drop();
    if (!c.out.empty()) {
        const std::size_t room = std::min({c.out.size(), transport::writable_bytes(cx_.session()),
                                           static_cast<std::size_t>(ssh_channel_window_size(c.channel))});
        if (room > 0) {
            const int rc = ssh_channel_write(c.channel, c.out.data(), static_cast<std::uint32_t>(room));
            if (rc < 0) return drop();
            c.out.erase(0, static_cast<std::size_t>(rc));
            moved = rc > 0;
        }
    }
    // Read only while the buffered input is below one whole message: a
    // server that sends faster than the agent answers waits on its window.
    if (c.in.size() < 4 + platform::kMaxAgentMessage) {
        char buf[16 * 1024];
        const int n = ssh_channel_read_nonblocking(c.channel, buf, sizeof buf, 0);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            moved = true;
        } else if (n < 0 || ((ssh_channel_is_eof(c.channel) || ssh_channel_is_closed(c.channel)) && c.out.empty() &&
                             !c.asked)) {
            return drop();
        }
    }
    if (!c.asked && !asking_ && c.in.size() >= 4) {
        auto length = platform::agent_message_length(std::string_view(c.in).substr(0, 4));
        if (!length) return drop();  // a length no agent message has: the stream is not to be trusted
        if (c.in.size() >= 4 + *length) {
            std::string message = c.in.substr(4, *length);
            c.in.erase(0, 4 + *length);
            c.asked = true;
            asking_ = &c;
            ask_agent(std::move(message));
            moved = true;
        }
    }
    return moved;
}

}  // namespace varnolt
