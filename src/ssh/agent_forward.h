// Agent forwarding: the server's "auth-agent@openssh.com" channels served
// from the agent the program logs in with. The server's side is hostile
// input: each message is framed and capped (platform::kMaxAgentMessage).
// Agent calls may block while the agent asks its user, so they run on a
// thread of the session's own, one at a time; the session never waits.
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/agent.h"
#include "ssh/flow.h"
#include "ssh/off_thread.h"

namespace varnolt {

class AgentForward {
public:
    explicit AgentForward(FlowContext context);
    ~AgentForward();

    void add(ssh_channel channel);
    bool step();
    // Ends the agent call in progress and frees the channels.
    void stop();

private:
    struct Channel {
        ssh_channel channel = nullptr;
        std::string in;   // framed requests as they arrive
        std::string out;  // framed replies still to send
        bool asked = false;
    };

    // The agent connection and the reply, shared with the thread: a call
    // still waiting for the agent's user when the session goes is left to
    // return on its own, and must not touch the forward then.
    struct AgentLine {
        std::mutex mutex;  // guards agent and cancelled
        std::unique_ptr<platform::AgentConnection> agent;
        bool cancelled = false;
        std::string reply;  // written by the thread, read once it is done
        std::string answer(std::string_view message);
        void cancel();
    };

    bool step_channel(Channel& c);
    void ask_agent(std::string message);

    FlowContext cx_;
    std::vector<std::unique_ptr<Channel>> channels_;
    std::shared_ptr<AgentLine> line_ = std::make_shared<AgentLine>();
    ssh::OffThread thread_;
    Channel* asking_ = nullptr;  // whose request the thread runs
};

}  // namespace varnolt
