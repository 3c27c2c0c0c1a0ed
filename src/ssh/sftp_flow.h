// The SFTP hand-over: one "sftp" subsystem channel per session, opened on
// the tab's first SFTP command (again after its client gave it up), and one
// worker per command over it.
#pragma once

#include "ssh/flow.h"
#include "ssh/hop.h"

namespace varnolt {

class SftpChannelImpl;

class SftpFlow final : public Flow {
public:
    SftpFlow(FlowContext context, Receiver<SftpCommand>& commands, Sender<SftpEvent>& events, SftpWorkerStart start);
    ~SftpFlow() override;

    asio::awaitable<Result<Turn>> turn() override;
    void stop() override;

private:
    asio::awaitable<void> handle(SftpCommand command);
    asio::awaitable<Result<ssh_channel>> open_channel();

    FlowContext cx_;
    Receiver<SftpCommand>& commands_;
    Sender<SftpEvent>& events_;
    SftpWorkerStart start_;
    std::shared_ptr<SftpChannelImpl> channel_;
    bool queue_done_ = false;
};

}  // namespace varnolt
