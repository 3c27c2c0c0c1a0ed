// One forwarded connection: a local TCP socket joined to an SSH channel.
// It is a state machine the forward flow steps on every turn, not a task
// of its own, so hundreds of connections cost no thread and no coroutine
// each; socket reads and writes run as asynchronous operations whose
// completions wake the session.
//
// Backpressure both ways: the socket is read again only once its last
// chunk went into the channel (whose window the server opens), and the
// channel is read again only once its last chunk was written to the socket
// (a slow local reader leaves the data in libssh's channel buffer, which
// keeps the window we grant the server shut for this channel alone).
#pragma once

#include <libssh/libssh.h>

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ssh/flow.h"
#include "ssh/socks.h"

namespace varnolt {

class Tunnel : public std::enable_shared_from_this<Tunnel> {
public:
    enum class Stage {
        Socks,       // reading the client's SOCKS request
        Opening,     // the direct-tcpip channel is being opened
        Connecting,  // a remote forward's channel waits for the local connection
        Open,
        Done,
    };

    // What a connection goes to: a forward's row (for notices) and its target.
    struct Target {
        std::string row;
        std::string host;
        std::uint16_t port = 0;
    };

    // A connection accepted here: to be a direct-tcpip channel (to `target`,
    // or to what the SOCKS client asks for when `socks`).
    Tunnel(const FlowContext& cx, asio::ip::tcp::socket socket, Target target, bool socks);
    // A channel the server opened (a remote forward): connects to `target` here.
    Tunnel(const FlowContext& cx, ssh_channel channel, Target target);
    ~Tunnel();

    // Starts the socket side: the first read, or the local connection.
    void begin();
    // Moves what can move now; true when anything did.
    bool step();
    Stage stage() const { return stage_; }
    // Closes the socket and frees the channel (while the session still
    // holds it).
    void close();

private:
    bool step_socks();
    bool step_opening();
    bool step_open();
    void read_socket();
    void write_socket(std::string bytes);
    void write_down(std::size_t n);
    void connect_local();
    void finish(std::optional<std::string> notice);

    FlowContext cx_;  // completion handlers touch only its signal
    asio::ip::tcp::socket socket_;
    ssh_channel channel_ = nullptr;
    Target target_;
    Stage stage_;
    socks::Handshake socks_;
    std::string origin_host_ = "127.0.0.1";
    std::uint16_t origin_port_ = 0;

    // socket -> channel
    std::vector<char> up_;
    std::size_t up_len_ = 0, up_off_ = 0;
    bool reading_ = false;
    bool socket_eof_ = false;
    bool eof_sent_ = false;
    // channel -> socket
    std::vector<char> down_;
    transport::ChannelInput down_input_;  // an idle tunnel costs no poll per turn
    std::string reply_;  // a SOCKS reply being written
    bool writing_ = false;
    bool close_after_write_ = false;
    bool down_shut_ = false;
    bool socket_failed_ = false;
};

}  // namespace varnolt
