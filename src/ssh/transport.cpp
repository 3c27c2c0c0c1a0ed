#include "ssh/transport.h"

#include <algorithm>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <vector>

#include "platform/platform.h"

namespace varnolt::transport {

Error libssh_error(ssh_session s) {
    const char* text = s ? ssh_get_error(s) : nullptr;
    return Error(text && *text ? text : "ошибка SSH");
}

void arm_wake(asio::steady_timer& timer, Clock::time_point when, const std::shared_ptr<Signal>& signal) {
    timer.expires_at(when);
    timer.async_wait([signal](const asio::error_code& ec) {
        if (!ec) signal->notify();
    });
}

bool ChannelInput::worth_reading(const Link& link) const {
    if (!empty_at_ || link.counts->libssh.in_bytes != *empty_at_ || link.counts->unread() > 0) return true;
    if (link.rx_ended || link.dropped || !link.session || link.disconnected) return true;
    return (ssh_get_status(link.session) & SSH_WRITE_PENDING) != 0;
}

void ChannelInput::found_empty(const Link& link) { empty_at_ = link.counts->libssh.in_bytes; }

namespace {

std::string host_port(const std::string& host, std::uint16_t port) { return host + ":" + std::to_string(port); }

}  // namespace

std::size_t writable_bytes(ssh_session session) {
    if (!session) return 0;
    if (ssh_get_status(session) & SSH_WRITE_PENDING) {
        // Hand what libssh holds to the pair first (it fits: it was let in
        // by this function).
        ssh_blocking_flush(session, 0);
        if (ssh_get_status(session) & SSH_WRITE_PENDING) return 0;
    }
    const socket_t fd = ssh_get_fd(session);
    if (fd == SSH_INVALID_SOCKET) return 0;
    const platform::SocketQueues q = platform::socket_queues(static_cast<std::intptr_t>(fd));
    // Where the system cannot tell what is queued (Windows), one packet's
    // worth at a time, whatever the buffer's size: Windows reports 64 KiB or
    // less, which the sum below would take as full for ever.
    if (!q.unsent) return (32 * 1024) * 15 / 16;
    // Half the pair's buffer, less what the pump has not taken yet and a
    // margin for packet framing.
    const std::size_t buffer = q.send_buffer ? q.send_buffer : 212992;
    const std::size_t queued = *q.unsent;
    const std::size_t limit = buffer / 2;
    if (queued + 4096 >= limit) return 0;
    return (limit - queued - 4096) * 15 / 16;
}

asio::awaitable<int> repeat(const std::shared_ptr<Signal>& signal, const std::function<int()>& call,
                            const std::function<bool()>& give_up) {
    for (;;) {
        const auto seen = signal->generation();
        const int rc = call();
        if (rc != SSH_AGAIN && rc != SSH_AUTH_AGAIN) co_return rc;
        if (give_up && give_up()) co_return SSH_ERROR;
        co_await signal->wait_at_most(seen, kRepoll);
    }
}

void system_lookup(Executor ex, const std::string& host, std::uint16_t port, LookupDone done) {
    auto resolver = std::make_shared<asio::ip::tcp::resolver>(ex);
    resolver->async_resolve(
        host, std::to_string(port),
        [resolver, done = std::move(done)](const asio::error_code& ec, asio::ip::tcp::resolver::results_type found) {
            if (ec) return done(Error(ec.message()));
            std::vector<asio::ip::tcp::endpoint> out;
            for (const auto& entry : found) out.push_back(entry.endpoint());
            done(std::move(out));
        });
}

namespace {

// What the limit's timer and the lookup's handler touch: shared with them,
// since either may run after connect_tcp has returned.
struct TcpAttempt {
    explicit TcpAttempt(Executor ex) : socket(ex), timer(ex), signal(Signal::create(ex)) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    std::shared_ptr<Signal> signal;
    std::optional<Result<std::vector<asio::ip::tcp::endpoint>>> found;
    bool timed_out = false;
};

}  // namespace

asio::awaitable<Result<asio::ip::tcp::socket>> connect_tcp(Executor ex, const std::string& host, std::uint16_t port,
                                                           std::chrono::milliseconds limit, Clock::time_point deadline,
                                                           const Lookup& lookup) {
    const auto start = Clock::now();
    const bool establish_first = deadline <= start + limit;
    auto a = std::make_shared<TcpAttempt>(ex);
    a->timer.expires_at(std::min(deadline, start + limit));
    a->timer.async_wait([a](const asio::error_code& ec) {
        if (ec) return;
        a->timed_out = true;
        asio::error_code ignored;
        a->socket.close(ignored);  // ends a connect in progress
        a->signal->notify();
    });
    auto finish = [&](Result<asio::ip::tcp::socket> result) {
        a->timer.cancel();
        if (a->timed_out)
            return Result<asio::ip::tcp::socket>(Error(establish_first ? kEstablishTimeout : kConnectTimeout));
        return result;
    };

    // The lookup is waited for only as long as the limit: a name server that
    // never answers must not hold the tab (the lookup itself cannot be
    // stopped; its late answer is dropped).
    lookup(ex, host, port, [a](Result<std::vector<asio::ip::tcp::endpoint>> found) {
        a->found = std::move(found);
        a->signal->notify();
    });
    for (;;) {
        const auto seen = a->signal->generation();
        if (a->found || a->timed_out) break;
        co_await a->signal->wait(seen);
    }
    if (a->timed_out) co_return finish(Error(kConnectTimeout));
    if (!*a->found) co_return finish(a->found->take_error().wrap(kConnectFailed));
    const auto endpoints = std::move(**a->found);
    if (endpoints.empty()) co_return finish(Error("could not resolve to any address").wrap(kConnectFailed));

    asio::error_code last;
    for (const auto& endpoint : endpoints) {
        if (a->timed_out) break;
        asio::error_code ec, ignored;
        a->socket.close(ignored);
        a->socket.open(endpoint.protocol(), ec);
        if (ec) {
            last = ec;
            continue;
        }
        co_await a->socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && !a->timed_out) {
            // Key exchange, login and keystrokes are small writes that wait
            // for an answer: Nagle would hold each behind the peer's delayed ACK.
            a->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            co_return finish(std::move(a->socket));
        }
        last = ec;
    }
    co_return finish(Error(last.message()).wrap(kConnectFailed));
}

asio::awaitable<Result<ssh_channel>> open_forward(const std::shared_ptr<Link>& through, const std::string& host,
                                                  std::uint16_t port, std::chrono::milliseconds limit,
                                                  Clock::time_point deadline) {
    const auto start = Clock::now();
    const bool establish_first = deadline <= start + limit;
    const auto stop_at = std::min(deadline, start + limit);

    ssh_channel channel = ssh_channel_new(through->session);
    if (!channel) co_return libssh_error(through->session);
    asio::steady_timer timer(through->executor);
    arm_wake(timer, stop_at, through->signal);
    bool timed_out = false;
    int rc = co_await repeat(
        through->signal, [&] { return ssh_channel_open_forward(channel, host.c_str(), port, "127.0.0.1", 0); },
        [&] { return timed_out = Clock::now() >= stop_at; });
    timer.cancel();
    if (rc == SSH_OK) co_return channel;
    Error error = timed_out ? Error(establish_first ? kEstablishTimeout
                                                    : "таймаут: узел не открыл канал до " + host_port(host, port))
                            : libssh_error(through->session)
                                  .wrap("узел не открыл канал до " + host_port(host, port) +
                                        " (возможно, на нём запрещена пересылка TCP: AllowTcpForwarding)");
    ssh_channel_free(channel);
    co_return error;
}

}  // namespace varnolt::transport
