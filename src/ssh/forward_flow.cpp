/*
 * Runs a session's port forwards and its agent forwarding as one Flow. start() parses each row and
 * either binds a local acceptor (L and D) or asks the server to listen (R), recording what runs in
 * running_. Accepted sockets and server-opened channels are queued in accepted_ and signal the
 * session, so the next turn() begins them as tunnels and steps every tunnel and the agent.
 * on_channel_open is installed on the target's link and only takes forwarded-tcpip channels
 * matching a forward in granted_. stop() detaches that hook, closes listeners and tunnels, and is
 * safe to call twice.
 */
#include "ssh/forward_flow.h"

#include <libssh/server.h>  // the channel-open messages the server sends

#include <algorithm>
#include <cctype>

#include "ssh/agent_forward.h"

namespace varnolt {

namespace {

// Brackets a host containing a colon so an IPv6 address stays readable: ("::1", 22) gives
// "[::1]:22", ("db", 5432) gives "db:5432".
std::string host_port(const std::string& host, std::uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// What the server is asked to listen on when the row names no address: its
// loopback, as OpenSSH's client asks (an empty address may mean every one).
std::string remote_listen_address(const ForwardSpec& spec) {
    return spec.listen_host.empty() ? "localhost" : spec.listen_host;
}

// Compares host names case-insensitively, byte by byte as ASCII, so "LocalHost" matches
// "localhost"; different lengths never match.
bool same_host(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

ForwardFlow::ForwardFlow(FlowContext context, std::vector<std::string> rows, bool forward_agent)
    : cx_(std::move(context)), rows_(std::move(rows)), forward_agent_(forward_agent) {}

ForwardFlow::~ForwardFlow() { stop(); }

asio::awaitable<void> ForwardFlow::start() {
    // Channels the server opens reach us through the target's link; nothing
    // is taken before this hook knows what we asked for.
    cx_.target->on_channel_open = [this](ssh_message m) { return on_channel_open(m); };
    if (forward_agent_) agent_ = std::make_unique<AgentForward>(cx_);
    // Each row is independent: a row that fails to parse or start only adds a notice, and the loop
    // moves on to the next.
    for (const std::string& row : rows_) {
        auto spec = parse_forward(row);
        if (!spec) {
            cx_.notice("Пересылка «" + row + "» пропущена: " + spec.error().chain());
            continue;
        }
        Status started;
        if (spec->kind == ForwardSpec::Kind::Remote)
            started = co_await ask_remote(*spec, row);
        else
            started = listen(*spec, row);
        if (!started) cx_.notice("Пересылка «" + row + "» не запущена: " + started.error().chain());
        // ask_remote suspends, so the tab may have closed or stop() may have run meanwhile;
        // starting more forwards then would touch a torn-down session.
        if (cx_.tab_gone() || stopped_) co_return;
    }
    // Sent once, after all rows, and only when at least one forward runs.
    if (!running_.empty()) cx_.emit({SessionEvent::Forwards{running_}});
}

Status ForwardFlow::listen(const ForwardSpec& spec, const std::string& row) {
    asio::error_code ec;
    const std::string address_text = local_listen_address(spec);
    // A literal address is used as given; anything that does not parse as one is treated as a host
    // name and resolved below.
    const asio::ip::address address = asio::ip::make_address(address_text, ec);
    asio::ip::tcp::endpoint endpoint;
    if (!ec) {
        endpoint = asio::ip::tcp::endpoint(address, spec.listen_port);
    } else {
        // A name: the first address it has here.
        asio::ip::tcp::resolver resolver(cx_.executor);
        // Resolves synchronously on the strand; only the first endpoint is bound, so a name with
        // several addresses listens on just one.
        auto found = resolver.resolve(address_text, std::to_string(spec.listen_port), ec);
        if (ec || found.empty()) return Error(ec ? ec.message() : "нет адреса").wrap("адрес " + address_text);
        endpoint = found.begin()->endpoint();
    }
    auto listener = std::make_shared<Listener>(Listener{spec, row, asio::ip::tcp::acceptor(cx_.executor)});
    asio::ip::tcp::acceptor& a = listener->acceptor;
    a.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // A reconnect binds the port again while old connections linger in
    // TIME_WAIT. (On Windows the same option would let two listeners share
    // a port, so there the plain bind says the port is taken.)
    if (!ec) a.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
#endif
    if (!ec) a.bind(endpoint, ec);
    if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error(ec.message()).wrap("порт " + host_port(address_text, spec.listen_port));
    // Reads the port back from the bound socket, so a row asking for port 0 shows the port the
    // system picked.
    const std::string where = host_port(address_text, a.local_endpoint(ec).port());
    const std::string shown = spec.kind == ForwardSpec::Kind::Dynamic
                                  ? "D " + where + " (SOCKS)"
                                  : "L " + where + " → " + host_port(spec.target_host, spec.target_port);
    running_.push_back(shown);
    cx_.notice("Пересылка запущена: " + shown);
    listeners_.push_back(listener);
    // The Listener is kept in listeners_ so stop() can close it; accept() re-arms itself after
    // each connection.
    accept(listener);
    return {};
}

void ForwardFlow::accept(std::shared_ptr<Listener> listener) {
    listener->acceptor.async_accept([this, listener, signal = cx_.signal](
                                        const asio::error_code& ec, asio::ip::tcp::socket socket) {
        // Closed at stop: the flow may be gone, so nothing of it is touched.
        if (ec == asio::error::operation_aborted || !listener->acceptor.is_open()) return;
        if (!ec) {
            // accepted_ counts too, because those tunnels have not yet been moved into tunnels_;
            // at the limit the new socket is closed at once.
            if (tunnels_.size() + accepted_.size() >= kMaxTunnels) {
                asio::error_code ignored;
                socket.close(ignored);
            } else {
                const bool socks = listener->spec.kind == ForwardSpec::Kind::Dynamic;
                accepted_.push_back(std::make_shared<Tunnel>(
                    cx_, std::move(socket),
                    Tunnel::Target{listener->row, listener->spec.target_host, listener->spec.target_port}, socks));
            }
            // Wakes the relay loop so the next turn() begins the queued tunnel.
            signal->notify();
        }
        // Re-armed after any result other than the abort handled above, so one failed accept does
        // not stop the listener.
        accept(listener);
    });
}

asio::awaitable<Status> ForwardFlow::ask_remote(const ForwardSpec& spec, const std::string& row) {
    const std::string address = remote_listen_address(spec);
    int bound = 0;
    // Retries the non-blocking libssh call on the session's signal, giving up when the tab is gone
    // or the target's channels are no longer valid.
    const int rc = co_await transport::repeat(
        cx_.signal,
        [&] { return ssh_channel_listen_forward(cx_.session(), address.c_str(), spec.listen_port, &bound); },
        [this] { return cx_.tab_gone() || !cx_.target->channels_valid(); });
    if (rc != SSH_OK) co_return transport::libssh_error(cx_.session()).wrap("сервер отказал");
    // With listen_port 0 the server chooses the port; that bound port is stored so incoming
    // channels can be matched. For example, asking for 0 and being bound to 40123 records 40123.
    const std::uint16_t port = spec.listen_port ? spec.listen_port : static_cast<std::uint16_t>(bound);
    granted_.push_back(Granted{spec, row, address, port});
    const std::string shown =
        "R " + host_port(address, port) + " (на сервере) → " + host_port(spec.target_host, spec.target_port);
    running_.push_back(shown);
    cx_.notice("Пересылка запущена: " + shown);
    co_return Status();
}

bool ForwardFlow::on_channel_open(ssh_message m) {
    // Returning false leaves the message to the link; this flow takes nothing once stopped.
    if (stopped_ || ssh_message_subtype(m) < 0) return false;
    const int type = ssh_message_subtype(m);
    if (type == SSH_CHANNEL_AUTH_AGENT) {
        // Only when this connection forwards its agent (and asked for it).
        if (!agent_) return false;
        ssh_channel channel = ssh_message_channel_request_open_reply_accept(m);
        if (!channel) return false;
        agent_->add(channel);
        cx_.signal->notify();
        return true;
    }
    if (type != SSH_CHANNEL_FORWARDED_TCPIP) return false;
    const char* address = ssh_message_channel_request_open_destination(m);
    const int port = ssh_message_channel_request_open_destination_port(m);
    // A forwarded-tcpip channel is taken only if its announced address and port match a granted
    // forward; a null address matches none.
    auto granted = std::find_if(granted_.begin(), granted_.end(), [&](const Granted& g) {
        return g.port == port && address && same_host(g.address, address);
    });
    // Connections for a forward we never asked for are refused.
    if (granted == granted_.end() || tunnels_.size() + accepted_.size() >= kMaxTunnels) return false;
    ssh_channel channel = ssh_message_channel_request_open_reply_accept(m);
    if (!channel) return false;
    accepted_.push_back(std::make_shared<Tunnel>(
        cx_, channel, Tunnel::Target{granted->row, granted->spec.target_host, granted->spec.target_port}));
    cx_.signal->notify();
    return true;
}

asio::awaitable<Result<Turn>> ForwardFlow::turn() {
    bool moved = false;
    // Queued tunnels are begun here, on the flow's turn, and not inside the accept or channel-open
    // callbacks.
    while (!accepted_.empty()) {
        std::shared_ptr<Tunnel> t = std::move(accepted_.front());
        accepted_.pop_front();
        t->begin();
        tunnels_.push_back(std::move(t));
        moved = true;
    }
    for (const auto& t : tunnels_) moved |= t->step();
    // Tunnels that reached Done are dropped after stepping, so each turn works only on live ones.
    std::erase_if(tunnels_, [](const std::shared_ptr<Tunnel>& t) { return t->stage() == Tunnel::Stage::Done; });
    if (agent_) moved |= agent_->step();
    co_return moved ? Turn::Moved : Turn::Idle;
}

void ForwardFlow::stop() {
    // Idempotent: the destructor calls stop() again after the session's teardown already did.
    if (stopped_) return;
    stopped_ = true;
    // Detached first, so the link cannot call back into this flow while it is being torn down.
    if (cx_.target) cx_.target->on_channel_open = nullptr;
    asio::error_code ignored;
    // Closing an acceptor cancels its pending accept, whose handler then returns without touching
    // the flow.
    for (auto& l : listeners_) l->acceptor.close(ignored);
    for (auto& t : tunnels_) t->close();
    for (auto& t : accepted_) t->close();
    tunnels_.clear();
    accepted_.clear();
    if (agent_) agent_->stop();
}

}  // namespace varnolt
