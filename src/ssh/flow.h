// What the session task drives once the target is logged in: the shell
// relay, the SFTP hand-over and the port forwards are each a Flow. The relay
// loop gives every flow a turn, starting at a random one each round (so none
// can starve the others), and sleeps on the session's Signal when no flow
// had anything to do. A flow never waits inside its turn for anything but
// the connection taking its bytes.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

#include "base/error.h"
#include "base/queue.h"
#include "base/waker.h"
#include "ssh/session.h"
#include "ssh/transport.h"

namespace varnolt {

// What a flow needs of its session: the target's connection, the strand and
// its wake-up, and the way to the GUI.
struct FlowContext {
    transport::Executor executor;
    std::shared_ptr<Signal> signal;
    std::shared_ptr<transport::Link> target;
    Waker waker;
    std::function<void(SessionEvent)> emit;  // queues the event and wakes the GUI
    std::function<bool()> tab_gone;

    ssh_session session() const { return target->session; }
    void notice(std::string text) const { emit({SessionEvent::Notice{std::move(text)}}); }
};

enum class Turn {
    Idle,   // nothing was waiting
    Moved,  // something was done: the loop goes round again before sleeping
    End,    // the session ends normally (the shell ended, the tab closed)
};

class Flow {
public:
    virtual ~Flow() = default;
    // Does what is waiting now. An error ends the session with it.
    virtual asio::awaitable<Result<Turn>> turn() = 0;
    // At teardown, before the connections close: give up channels and
    // listeners (nothing here waits).
    virtual void stop() {}
};

}  // namespace varnolt
