// Placeholder for the host-key check and authentication until their real
// implementation lands: accepts every host key and tries the key path, then
// the saved password. Replaced by host_key.cpp and auth.cpp.
#include "ssh/hop.h"

namespace varnolt {

asio::awaitable<Status> verify_host_key(HopContext&, const std::filesystem::path&) { co_return Status(); }

asio::awaitable<Status> authenticate(HopContext& ctx, const Hop& hop, const AuthOptions&) {
    ssh_session s = ctx.session();
    const std::string key_path = hop.connection.key_path;
    if (!key_path.empty()) {
        ssh_key key = nullptr;
        if (ssh_pki_import_privkey_file(key_path.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK) {
            int rc = co_await ctx.again([&] { return ssh_userauth_publickey(s, nullptr, key); });
            ssh_key_free(key);
            if (rc == SSH_AUTH_SUCCESS) co_return Status();
            if (rc == SSH_AUTH_ERROR) co_return Error(ssh_get_error(s));
        }
    }
    if (!hop.password.empty()) {
        int rc = co_await ctx.again([&] { return ssh_userauth_password(s, nullptr, hop.password.c_str()); });
        if (rc == SSH_AUTH_SUCCESS) co_return Status();
        if (rc == SSH_AUTH_ERROR) co_return Error(ssh_get_error(s));
    }
    co_return Error("аутентификация не удалась на " + hop.connection.user + "@" + hop.connection.host);
}

}  // namespace varnolt
