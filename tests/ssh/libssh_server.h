// A server on libssh's server API for what OpenSSH cannot be made to do (a
// server that opens channels towards its client, one that goes silent at a
// chosen moment): it accepts one connection and runs the test's `serve` on
// it in a thread of its own.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "sshd_fixture.h"

namespace varnolt::test {

class LibsshServer {
public:
    // Called with the session after the key exchange (blocking mode).
    using Serve = std::function<void(ssh_session)>;
    explicit LibsshServer(Serve serve);
    ~LibsshServer();  // waits for `serve` to return
    LibsshServer(const LibsshServer&) = delete;
    LibsshServer& operator=(const LibsshServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    TempDir dir_;
    Serve serve_;
    std::string error_;
    ssh_bind bind_ = nullptr;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Accepts any login, then a session channel with its pty and shell
// requests; the shell channel, or nullptr when the client went away.
ssh_channel accept_login_and_shell(ssh_session session);

}  // namespace varnolt::test
