// The shell relay: the session channel with the pseudo-terminal and the
// remote shell, fed from the tab's command queue (keys, pastes, replies,
// resizes) and read into Output events.
#pragma once

#include <libssh/callbacks.h>

#include <cstdint>
#include <random>

#include "ssh/flow.h"

namespace varnolt {

class ShellFlow final : public Flow {
public:
    ShellFlow(FlowContext context, Receiver<SessionCommand>& commands);
    ~ShellFlow() override;

    // Opens the channel and requests the pseudo-terminal and the shell.
    // With `forward_agent`, agent forwarding is asked for first (no reply is
    // awaited: a refusal only means the server opens no agent channel).
    asio::awaitable<Status> open(std::uint16_t columns, std::uint16_t rows, bool forward_agent = false);
    bool ended() const;

    asio::awaitable<Result<Turn>> turn() override;
    void stop() override;

private:
    asio::awaitable<Result<Turn>> take_command();
    Result<Turn> take_output();
    asio::awaitable<Status> handle(SessionCommand command);

    static int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user);
    static void on_end(ssh_session, ssh_channel, void* user);

    FlowContext cx_;
    Receiver<SessionCommand>& commands_;
    std::minstd_rand rng_;
    ssh_channel channel_ = nullptr;
    ssh_channel_callbacks_struct callbacks_{};
    bool eof_ = false;
    std::uint64_t outputs_ = 0;
    transport::ChannelInput input_;
};

}  // namespace varnolt
