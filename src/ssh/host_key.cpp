/*
 * Checks a hop's server key: presented_key takes the key from the libssh session and turns it into
 * a PublicKey, or flags it as a certificate. check_host_key then looks it up in known_hosts. A
 * known key passes, a changed key or one of another type is refused with a notice, and an unknown
 * key is put to the user and appended when accepted.
 */
#include "ssh/host_key.h"

#include "ssh/auth_crypto.h"
#include "ssh/auth_keys.h"

namespace varnolt {

using ssh::HostKeyVerdict;

namespace {

// Lets a unique_ptr release the Base64 string libssh allocated for the exported key.
struct SshStringDeleter {
    void operator()(char* p) const { ssh_string_free_char(p); }
};

Result<ssh::PresentedKey> presented_key(ssh_session session) {
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session, &key) != SSH_OK || !key)
        return Error(std::string("ключ сервера недоступен: ") + ssh_get_error(session));
    // Owns the key so it is freed on every return path below.
    ssh::KeyPtr owned(key);
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    // Certificate key types are recognised by their suffix and returned with only the type set,
    // since check_host_key refuses certificates before it looks at the blob.
    if (type && std::string_view(type).ends_with("-cert-v01@openssh.com")) {
        ssh::PresentedKey cert;
        cert.key.type = type;
        cert.certificate = true;
        return cert;
    }
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return Error("ключ сервера не разобран");
    std::unique_ptr<char, SshStringDeleter> b64_owned(b64);
    auto parsed = ssh::parse_public_key(b64);
    if (!parsed) return parsed.take_error().wrap("ключ сервера не разобран");
    ssh::PresentedKey out;
    out.key = std::move(*parsed);
    // Rechecked on the parsed type, so a certificate type reached through the exported blob is
    // still flagged.
    out.certificate = out.key.type.ends_with("-cert-v01@openssh.com");
    return out;
}

}  // namespace

asio::awaitable<Status> verify_host_key(HopContext& ctx, const std::filesystem::path& known_hosts) {
    auto presented = presented_key(ctx.session());
    if (!presented) co_return presented.take_error();
    co_return co_await ssh::check_host_key(ctx, known_hosts, *presented);
}

}  // namespace varnolt

namespace varnolt::ssh {

asio::awaitable<Status> check_host_key(HopContext& ctx, const std::filesystem::path& known_hosts,
                                       const PresentedKey& presented) {
    if (presented.certificate) {
        ctx.notice("Сертификаты хоста не поддерживаются");
        co_return Error("сертификаты хоста не поддерживаются");
    }
    const Connection& c = ctx.connection();
    const PublicKey& key = presented.key;
    const HostKeyLookup lookup = lookup_known_host_file(known_hosts, c.host, c.port, key);
    switch (lookup.verdict) {
        // Only unknown falls through to the question; every other verdict returns here.
        case HostKeyVerdict::known:
            co_return Status{};
        case HostKeyVerdict::changed:
            ctx.notice("ВНИМАНИЕ: ключ хоста " + c.host + " не совпадает с known_hosts (" + lookup.error +
                       "). Подключение отклонено.");
            // lookup.error names the line whose key differs, or why the file could not be read.
            co_return Error(lookup.error);
        case HostKeyVerdict::other_type:
            ctx.notice("ВНИМАНИЕ: для " + c.host + ":" + std::to_string(c.port) +
                       " в known_hosts уже есть ключи другого типа, а сервер предъявил " + key.type + " " +
                       sha256_fingerprint(key.blob) +
                       ". Подключение отклонено. Если ключ сменён намеренно, проверь отпечаток другим путём и удали "
                       "строку хоста из файла known_hosts рядом с программой.");
            co_return Error("в known_hosts есть ключ хоста другого типа");
        case HostKeyVerdict::unknown:
            break;
    }
    HostKeyQuestionData question{c.host, c.port, key.type, sha256_fingerprint(key.blob)};
    const bool accepted = co_await ctx.ask_host_key(std::move(question));
    if (!accepted) {
        ctx.notice("Ключ хоста не принят, подключение отменено");
        co_return Error("ключ хоста не принят");
    }
    // A failed append is only a notice: the user has already accepted the key, so the connection
    // goes on and the question returns on the next connect.
    if (auto st = append_known_host(known_hosts, c.host, c.port, key); !st)
        ctx.notice("Не удалось записать known_hosts: " + st.error().message());
    co_return Status{};
}

}  // namespace varnolt::ssh
