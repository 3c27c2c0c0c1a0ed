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
    line_->cancel();
    for (auto& c : channels_) {
        if (c->channel && cx_.target->channels_valid()) {
            if (ssh_channel_is_open(c->channel)) ssh_channel_close(c->channel);
            ssh_channel_free(c->channel);
        }
        c->channel = nullptr;
    }
    // A call still running returns on its own; it holds its share of the line.
}

void AgentForward::AgentLine::cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    if (agent) agent->cancel();
}

// On the thread: one request to the agent, connected on first use and again
// after a failure. A failure is answered as the agent would refuse.
std::string AgentForward::AgentLine::answer(std::string_view message) {
    const std::string refused(1, static_cast<char>(ssh::kAgentFailure));
    platform::AgentConnection* connection = nullptr;
    {
        std::lock_guard lock(mutex);
        if (cancelled) return refused;
        if (!agent) {
            auto connected = platform::connect_agent();
            if (!connected) return refused;
            agent = std::move(*connected);
        }
        connection = agent.get();
    }
    // Outside the lock, so cancel() can end it; the connection stays until
    // the reset below, on this thread.
    Result<std::string> got = connection->request(message);
    if (got) return std::move(*got);
    std::lock_guard lock(mutex);
    agent.reset();
    return refused;
}

void AgentForward::ask_agent(std::string message) {
    thread_.start([line = line_, message = std::move(message)] { line->reply = line->answer(message); },
                  [line = line_] { line->cancel(); });
}

bool AgentForward::step() {
    bool moved = false;
    if (asking_ && thread_.done()) {
        asking_->out += platform::frame_agent_message(line_->reply);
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
