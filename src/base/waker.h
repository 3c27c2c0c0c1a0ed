// A handle that asks the GUI for a redraw; copyable and safe to use from any
// thread. Tasks hold one and call request_redraw() after queuing an event.
#pragma once

#include <functional>
#include <memory>

namespace varnolt {

class Waker {
public:
    Waker() = default;
    explicit Waker(std::function<void()> wake)
        : wake_(std::make_shared<const std::function<void()>>(std::move(wake))) {}
    void request_redraw() const {
        if (wake_ && *wake_) (*wake_)();
    }
    explicit operator bool() const { return static_cast<bool>(wake_); }

private:
    std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace varnolt
