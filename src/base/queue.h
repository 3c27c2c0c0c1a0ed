// Queues between the GUI thread and the runtime's tasks.
//
// make_queue<T>() gives an unbounded multi-producer single-consumer queue: a
// copyable Sender (push never blocks) and a move-only Receiver (try_pop never
// blocks; pop() is awaitable on a strand). The queue is closed for the
// receiver once every Sender is gone and the items are drained; a push after
// the Receiver is gone is dropped (the items die with it).
//
// make_oneshot<T>() gives a one-shot reply: the sender sends at most once;
// dropping it unsent is seen by the receiver as "no answer" (std::nullopt).
//
// A receiver can carry a notify hook, called from the pushing thread after
// every push and when the last sender goes; a task uses it to wake its own
// wait (see Signal), so one wait can cover several sources.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varnolt {

// A level-triggered wake-up for coroutines of one strand. notify() is safe
// from any thread; wait(seen) returns once the generation differs from
// `seen`. Pattern: g = generation(); check every source; co_await wait(g).
// Every waiter of the strand is woken by each notify (they re-check).
// The executor must be a strand (or a single-threaded context).
class Signal : public std::enable_shared_from_this<Signal> {
public:
    template <class Executor>
    static std::shared_ptr<Signal> create(const Executor& ex) {
        return std::shared_ptr<Signal>(new Signal(ex));
    }

    std::uint64_t generation() const { return generation_; }

    void notify() {
        asio::post(timer_.get_executor(), [self = shared_from_this()] {
            ++self->generation_;
            self->timer_.cancel();
        });
    }

    asio::awaitable<void> wait(std::uint64_t seen) {
        while (generation_ == seen) {
            asio::error_code ec;
            co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    // As wait(), but returns after `limit` at the latest (for waits on a
    // library that can hold output back without a later wake-up). One
    // bound timer serves every wait: it is set again only when none is due
    // within `limit`, so a wait can also end earlier, on a bound set by an
    // earlier wait (the waiter re-checks and waits again). A timer of its
    // own per wait would cost a timer system call and two handlers for
    // every packet the relay waits for.
    asio::awaitable<void> wait_at_most(std::uint64_t seen, std::chrono::milliseconds limit) {
        arm_bound(limit);
        co_await wait(seen);
    }

private:
    template <class Executor>
    explicit Signal(const Executor& ex) : timer_(ex), bound_(ex) {
        // Set once: changing the expiry would cancel the other waiters.
        timer_.expires_at(asio::steady_timer::time_point::max());
    }

    void arm_bound(std::chrono::milliseconds limit) {
        const auto now = asio::steady_timer::clock_type::now();
        const auto due = now + limit;
        // A bound still to come, and no later than this wait's, serves it.
        if (bound_.expiry() > now && bound_.expiry() <= due) return;
        bound_.expires_at(due);  // a later bound still waiting ends as cancelled
        bound_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
            if (ec) return;
            if (auto self = weak.lock()) {
                ++self->generation_;
                self->timer_.cancel();
            }
        });
    }

    asio::steady_timer timer_;
    asio::steady_timer bound_;
    std::uint64_t generation_ = 0;  // touched only on the strand
};

namespace detail {

template <class T>
struct QueueState {
    std::mutex mutex;
    std::deque<T> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::function<void()> notify;
};

}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Queues `item`; false (and the item dropped) when the receiver is gone.
    bool push(T item) const {
        if (!state_) return false;
        std::function<void()> notify;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->items.push_back(std::move(item));
            notify = state_->notify;
        }
        if (notify) notify();
        return true;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Drops this sender (the queue closes when it was the last one).
    void reset() {
        if (!state_) return;
        std::function<void()> notify;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders == 0) notify = state_->notify;
        }
        state_.reset();
        if (notify) notify();
    }

private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            reset();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    // The next item, or std::nullopt when none is queued right now.
    std::optional<T> try_pop() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }

    // True once every sender is gone and nothing is left to pop.
    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->items.empty();
    }

    // The next item; otherwise std::nullopt, with `senders_gone` saying
    // whether more can come. One look under one lock, so an item pushed by
    // the last sender just before it goes is never missed.
    std::optional<T> try_pop(bool& senders_gone) {
        senders_gone = true;
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        senders_gone = state_->senders == 0;
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }

    // True once every sender is gone (items may still be queued).
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

    // Called from the pushing thread after every push and when the last
    // sender goes. Keep it short and non-blocking (typically Signal::notify).
    void set_notify(std::function<void()> notify) {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->notify = std::move(notify);
    }

    // Awaits the next item on the calling coroutine's strand; std::nullopt
    // when the queue is closed. Replaces any notify hook while it waits.
    asio::awaitable<std::optional<T>> pop() {
        auto signal = Signal::create(co_await asio::this_coro::executor);
        set_notify([signal] { signal->notify(); });
        for (;;) {
            const auto seen = signal->generation();
            if (auto item = try_pop()) {
                set_notify(nullptr);
                co_return item;
            }
            if (closed()) {
                set_notify(nullptr);
                co_return std::nullopt;
            }
            co_await signal->wait(seen);
        }
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Drops the receiver: queued items are destroyed, later pushes dropped.
    void reset() {
        if (!state_) return;
        std::deque<T> items;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->notify = nullptr;
            items.swap(state_->items);
        }
        state_.reset();
    }

private:
    std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue() {
    auto state = std::make_shared<detail::QueueState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

// One-shot reply: a queue that carries at most one value and one sender.
template <class T>
class OneShotSender {
public:
    OneShotSender() = default;
    explicit OneShotSender(Sender<T> sender) : sender_(std::move(sender)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;

    // Sends the answer and gives up the sender; false when nobody waits.
    bool send(T value) {
        Sender<T> sender = std::move(sender_);
        return sender.push(std::move(value));
    }
    explicit operator bool() const { return static_cast<bool>(sender_); }

private:
    Sender<T> sender_;
};

template <class T>
struct OneShotPoll {
    std::optional<T> answer;
    bool dropped = false;  // the sender is gone without answering
    bool pending() const { return !answer && !dropped; }
};

template <class T>
class OneShotReceiver {
public:
    OneShotReceiver() = default;
    explicit OneShotReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}

    // The answer, or whether the sender was dropped, in one look: asking
    // try_get() and then ready() would take an answer that lands between the
    // two for a dropped sender.
    OneShotPoll<T> poll() {
        OneShotPoll<T> out;
        bool gone = false;
        out.answer = receiver_.try_pop(gone);
        out.dropped = !out.answer && gone;
        return out;
    }

    // The answer, if it has come.
    std::optional<T> try_get() { return receiver_.try_pop(); }
    // True once the answer has come or the sender is gone.
    bool ready() const { return receiver_.senders_gone(); }
    void set_notify(std::function<void()> notify) { receiver_.set_notify(std::move(notify)); }
    // The answer, or std::nullopt when the sender was dropped unsent.
    asio::awaitable<std::optional<T>> get() { co_return co_await receiver_.pop(); }

private:
    Receiver<T> receiver_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
    auto [tx, rx] = make_queue<T>();
    return {OneShotSender<T>(std::move(tx)), OneShotReceiver<T>(std::move(rx))};
}

}  // namespace varnolt
