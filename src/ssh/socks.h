// The server side of a SOCKS handshake, for dynamic forwards: SOCKS5
// (RFC 1928) CONNECT without authentication, and SOCKS4 / SOCKS4a CONNECT.
// Names are not resolved here: they travel to the SSH server, which
// resolves them (so a client that sends a domain name leaks no lookup).
// Everything a client sends is hostile input: each field is capped, and a
// request that breaks a rule fails the handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace varnolt::socks {

// A SOCKS4 user id has no length byte; real ones are short.
inline constexpr std::size_t kMaxUserId = 255;
// The most a handshake may buffer before its request is whole: a SOCKS5
// greeting (2 + 255) and request (7 + 255), or a SOCKS4a request with the
// longest user id and name.
inline constexpr std::size_t kMaxHandshake = 8 + kMaxUserId + 1 + 255 + 1;

class Handshake {
public:
    enum class State {
        Reading,  // needs more bytes
        Connect,  // target() is known: open the channel, then succeed() or fail()
        Failed,   // send reply() (when not empty), then close
    };

    // Takes the client's bytes; they may arrive split anywhere. Bytes past
    // the request (a client that does not wait) are kept in early_data().
    State feed(std::string_view bytes);
    State state() const { return state_; }

    // What to send to the client now (a SOCKS5 method choice, a failure).
    std::string take_reply() { return std::exchange(reply_, {}); }

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::string take_early_data() { return std::exchange(early_, {}); }
    const char* failure() const { return failure_; }

    // The reply once the channel is open or refused.
    std::string succeeded() const;
    std::string refused() const;

private:
    State step();
    State fail(const char* why, std::string reply = {});

    State state_ = State::Reading;
    int version_ = 0;
    bool method_chosen_ = false;  // SOCKS5: the greeting was answered
    std::string buffer_;
    std::string reply_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::string early_;
    const char* failure_ = "";
};

}  // namespace varnolt::socks
