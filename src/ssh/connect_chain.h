// The connect chain: every hop in turn (the chain, then the target) is
// reached over TCP or through the previous hop's direct-tcpip channel, its
// host key checked and its user logged in, within the hop's limits.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ssh/session.h"
#include "ssh/transport.h"

namespace varnolt {

// What the chain needs of its session.
struct ChainSide {
    transport::Executor executor;
    std::shared_ptr<Signal> signal;
    Receiver<SessionCommand>& commands;      // answers to prompts come here
    std::function<void(SessionEvent)> emit;  // queues the event and wakes the GUI
};

// Reaches every hop of `hops` in order. Each connection is appended to
// `links` as soon as it exists, so the caller tears down what was made also
// after a failure.
asio::awaitable<Status> connect_chain(ChainSide& side, const std::vector<Hop>& hops, const SessionParams& params,
                                      std::vector<std::shared_ptr<transport::Link>>& links);

}  // namespace varnolt
