#include "libssh_server.h"

#include <libssh/server.h>

namespace varnolt::test {

LibsshServer::LibsshServer(Serve serve) : serve_(std::move(serve)) {
    const std::string key = (dir_.path() / "host_key").string();
    // On failure error_ is set and no bind or thread is made; tests check error() before
    // connecting.
    if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}) != 0) {
        error_ = "ssh-keygen failed";
        return;
    }
    bind_ = ssh_bind_new();
    port_ = free_port();
    // The BINDPORT option reads an unsigned int through its pointer, so the 16-bit port is widened
    // first.
    unsigned int port = port_;
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
    ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.c_str());
    if (ssh_bind_listen(bind_) != SSH_OK) {
        error_ = ssh_get_error(bind_);
        return;
    }
    // Accepts exactly one connection. serve_ runs only after both accept and key exchange succeed,
    // and the session is disconnected and freed either way.
    thread_ = std::thread([this] {
        ssh_session s = ssh_new();
        if (ssh_bind_accept(bind_, s) == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK) serve_(s);
        ssh_disconnect(s);
        ssh_free(s);
    });
}

// Joins before freeing the bind, because the thread uses bind_ until accept returns.
LibsshServer::~LibsshServer() {
    if (thread_.joinable()) thread_.join();
    if (bind_) ssh_bind_free(bind_);
}

// Every auth request succeeds. Only the first session channel open is accepted, and any later open
// gets the default reply. Pty and shell requests succeed, but only the shell ends the loop.
ssh_channel accept_login_and_shell(ssh_session s) {
    ssh_channel channel = nullptr;
    bool shell = false;
    while (!shell) {
        ssh_message m = ssh_message_get(s);
        if (!m) return nullptr;
        const int type = ssh_message_type(m);
        if (type == SSH_REQUEST_AUTH) {
            ssh_message_auth_reply_success(m, 0);
        } else if (type == SSH_REQUEST_CHANNEL_OPEN && ssh_message_subtype(m) == SSH_CHANNEL_SESSION && !channel) {
            channel = ssh_message_channel_request_open_reply_accept(m);
        } else if (type == SSH_REQUEST_CHANNEL && (ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_PTY ||
                                                   ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SHELL)) {
            shell = ssh_message_subtype(m) == SSH_CHANNEL_REQUEST_SHELL;
            ssh_message_channel_request_reply_success(m);
        } else {
            ssh_message_reply_default(m);
        }
        ssh_message_free(m);
    }
    return channel;
}

}  // namespace varnolt::test
