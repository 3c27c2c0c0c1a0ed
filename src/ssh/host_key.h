// The server-key check of every hop: the key the server presented, looked
// up in known_hosts, accepted silently when known, refused with a warning
// when changed or of another type, and put to the user when unknown (an
// accepted key is appended before the connection goes on).
#pragma once

#include <asio/awaitable.hpp>
#include <filesystem>

#include "ssh/hop.h"
#include "ssh/known_hosts.h"

namespace varnolt::ssh {

struct PresentedKey {
    PublicKey key;
    bool certificate = false;
};

// The check for a key already taken from the session; verify_host_key() is
// this with ctx.session()'s key.
asio::awaitable<Status> check_host_key(HopContext& ctx, const std::filesystem::path& known_hosts,
                                       const PresentedKey& presented);

}  // namespace varnolt::ssh
