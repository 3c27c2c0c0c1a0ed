// A saved connection's port forwards, one row of text each, in the form the
// connection editor shows and connections.toml keeps:
//
//   "L [listen_address:]port:host:hostport"   local port to host:hostport as the server sees it
//   "R [listen_address:]port:host:hostport"   port on the server to host:hostport here
//   "D [listen_address:]port"                  local SOCKS server
//
// An address with ':' in it (IPv6) is written in brackets. Rows are kept as
// text, so a row that no longer parses still loads and shows its error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace varnolt {

struct ForwardSpec {
    enum class Kind : char { Local = 'L', Remote = 'R', Dynamic = 'D' };
    Kind kind = Kind::Local;
    std::string listen_host;  // empty: loopback (here for L and D, on the server for R)
    std::uint16_t listen_port = 0;
    std::string target_host;  // L and R
    std::uint16_t target_port = 0;

    friend bool operator==(const ForwardSpec&, const ForwardSpec&) = default;
};

// Parses one row; the error says what is wrong in the user's words.
Result<ForwardSpec> parse_forward(std::string_view row);
// The row text of `spec` (parse_forward gives it back).
std::string format_forward(const ForwardSpec& spec);

// The address a local listener binds: the row's own, else 127.0.0.1.
std::string local_listen_address(const ForwardSpec& spec);
// True when the row listens on every address ("*", "0.0.0.0", "::").
bool listens_everywhere(const ForwardSpec& spec);

}  // namespace varnolt
