// The port forwards of a session, and agent forwarding: a flow beside the
// shell relay and the SFTP hand-over, started once the shell is open on the
// target (the last hop of a chain). Local (L) and dynamic (D) forwards
// listen here, on 127.0.0.1 unless their row names another address; remote
// (R) forwards ask the server to listen, and the connections it announces
// are taken only for a forward we asked for. Every start and failure is a
// notice in the tab; a failing forward never ends the session.
#pragma once

#include <asio/ip/tcp.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/connections_forward.h"
#include "ssh/flow.h"
#include "ssh/tunnel.h"

namespace varnolt {

class AgentForward;

// Connections one session forwards at once. Each holds two 64 KiB buffers
// and a channel; past this a runaway local client is turned away.
inline constexpr std::size_t kMaxTunnels = 1024;

class ForwardFlow final : public Flow {
public:
    ForwardFlow(FlowContext context, std::vector<std::string> rows, bool forward_agent);
    ~ForwardFlow() override;

    // Starts every forward of the rows; the agent forwarding was asked for
    // on the shell channel.
    asio::awaitable<void> start();
    asio::awaitable<Result<Turn>> turn() override;
    void stop() override;

    // "L 127.0.0.1:8080 → db:5432" for each forward that runs.
    const std::vector<std::string>& running() const { return running_; }

private:
    struct Listener {
        ForwardSpec spec;
        std::string row;
        asio::ip::tcp::acceptor acceptor;
    };
    struct Granted {  // a remote forward the server listens for
        ForwardSpec spec;
        std::string row;
        std::string address;  // as asked for
        std::uint16_t port = 0;  // as bound
    };

    Status listen(const ForwardSpec& spec, const std::string& row);
    asio::awaitable<Status> ask_remote(const ForwardSpec& spec, const std::string& row);
    void accept(std::shared_ptr<Listener> listener);
    // The connection hook of the target's link: a channel the server opens.
    bool on_channel_open(ssh_message message);

    FlowContext cx_;
    std::vector<std::string> rows_;
    bool forward_agent_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    std::vector<Granted> granted_;
    std::vector<std::shared_ptr<Tunnel>> tunnels_;
    std::deque<std::shared_ptr<Tunnel>> accepted_;  // to begin on the next turn
    std::unique_ptr<AgentForward> agent_;
    std::vector<std::string> running_;
    bool stopped_ = false;
};

}  // namespace varnolt
