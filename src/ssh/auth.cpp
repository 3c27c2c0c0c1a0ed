#include "ssh/auth.h"

#include "base/file.h"
#include "ssh/agent.h"
#include "ssh/auth_keys.h"
#include "ssh/hop.h"

namespace varnolt::ssh {

std::string prompt_text(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto b = s.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return {};
    s = s.substr(b, s.find_last_not_of(kSpace) - b + 1);
    if (s.size() > kMaxPromptText) {
        std::size_t cut = kMaxPromptText;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
        s = s.substr(0, cut);
    }
    return std::string(s);
}

}  // namespace varnolt::ssh

namespace varnolt {

namespace {

using ssh::KeyPtr;
using ssh::LoadedKey;

AuthPromptData hidden_prompt(std::string title, std::string label) {
    AuthPromptData prompt;
    prompt.title = std::move(title);
    prompt.fields.push_back(PromptField{std::move(label), true});
    return prompt;
}

Error library_error(ssh_session s) {
    const char* text = ssh_get_error(s);
    return Error(text && *text ? text : "ошибка SSH");
}

class Authenticator {
public:
    Authenticator(HopContext& ctx, const Hop& hop, const AuthOptions& options)
        : ctx_(ctx),
          hop_(hop),
          options_(options),
          s_(ctx.session()),
          user_(hop.connection.user),
          target_(shown_user() + "@" + hop.connection.host) {}

    asio::awaitable<Status> run() {
        const bool has_key_path = hop_.connection.key_path.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
        auto done = co_await key_files();
        if (!done) co_return done.take_error();
        if (*done) co_return Status{};

        if (options_.use_agent && !has_key_path) {
            auto agent = co_await agent_keys();
            if (!agent)
                ctx_.notice("Агент ключей: " + agent.error().chain());
            else if (*agent)
                co_return Status{};
        }

        if (!hop_.password.empty()) {
            const int rc =
                co_await ctx_.again([&] { return ssh_userauth_password(s_, user(), hop_.password.c_str()); });
            if (rc == SSH_AUTH_SUCCESS) co_return Status{};
            if (rc == SSH_AUTH_ERROR) co_return library_error(s_);
            ctx_.notice("Сохранённый пароль не принят сервером");
        }

        done = co_await keyboard_interactive();
        if (!done) co_return done.take_error();
        if (*done) co_return Status{};

        for (int attempt = 1; attempt <= ssh::kPasswordAttempts; ++attempt) {
            auto answers = co_await ctx_.ask(hidden_prompt("Пароль для " + target_ + ":", "Пароль"));
            if (!answers) co_return answers.take_error();
            Secret password = answers->empty() ? Secret() : std::move(answers->front());
            const int rc = co_await ctx_.again([&] { return ssh_userauth_password(s_, user(), password.c_str()); });
            if (rc == SSH_AUTH_SUCCESS) co_return Status{};
            if (rc == SSH_AUTH_ERROR) co_return library_error(s_);
            ctx_.notice("Пароль не принят сервером");
        }
        co_return failed();
    }

private:
    const char* user() const { return user_.empty() ? nullptr : user_.c_str(); }
    // Without a stored user libssh logs in as the local account: the texts
    // name that one.
    std::string shown_user() const {
        if (!user_.empty()) return user_;
        char* name = nullptr;
        if (s_ == nullptr || ssh_options_get(s_, SSH_OPTIONS_USER, &name) != SSH_OK || name == nullptr) return {};
        std::string out(name);
        ssh_string_free_char(name);
        return out;
    }
    Error failed() const { return Error("аутентификация не удалась на " + target_); }

    // true: accepted.
    asio::awaitable<Result<bool>> key_files() {
        for (const auto& path :
             ssh::key_candidates(hop_.connection.key_path, options_.scan_ssh_dir, options_.profile_dir)) {
            const std::string shown = display_path(path);
            LoadedKey key = ssh::load_private_key(path, nullptr);
            if (key.status == LoadedKey::Status::encrypted)
                key = co_await with_passphrase(path, shown);
            else if (key.status == LoadedKey::Status::failed)
                ctx_.notice("Ключ " + shown + ": " + key.error);
            if (key.status != LoadedKey::Status::loaded) continue;

            // libssh picks rsa-sha2-512/256 for an RSA key when the server
            // announces them (server-sig-algs), the key's own algorithm otherwise.
            const int rc = co_await ctx_.again([&] { return ssh_userauth_publickey(s_, user(), key.key.get()); });
            if (rc == SSH_AUTH_SUCCESS) co_return true;
            if (rc == SSH_AUTH_ERROR) co_return library_error(s_);
            ctx_.notice("Ключ " + shown + " не принят сервером");
        }
        co_return false;
    }

    asio::awaitable<LoadedKey> with_passphrase(const std::filesystem::path& path, const std::string& shown) {
        LoadedKey key;
        for (int attempt = 1; attempt <= ssh::kPassphraseAttempts; ++attempt) {
            auto answers = co_await ctx_.ask(hidden_prompt("Парольная фраза для ключа " + shown, "Парольная фраза"));
            if (!answers) {
                ctx_.notice("Ключ " + shown + " пропущен");
                co_return LoadedKey{};
            }
            const Secret passphrase = answers->empty() ? Secret() : std::move(answers->front());
            key = ssh::load_private_key(path, &passphrase);
            if (key.status == LoadedKey::Status::loaded) co_return key;
            if (attempt < ssh::kPassphraseAttempts)
                ctx_.notice("Неверная парольная фраза");
            else
                ctx_.notice("Ключ " + shown + ": " + key.error);
        }
        co_return LoadedKey{};
    }

    // true: accepted. Errors become one notice; refusals are silent.
    asio::awaitable<Result<bool>> agent_keys() {
        auto agent = platform::connect_agent();
        if (!agent) co_return agent.take_error();
        auto reply = (*agent)->request(std::string(1, static_cast<char>(ssh::kAgentRequestIdentities)));
        if (!reply) co_return reply.take_error();
        auto listed = ssh::parse_identities_answer(*reply);
        if (!listed) co_return listed.take_error();
        auto offered = ssh::identities_to_offer(*listed);
        if (offered.empty()) co_return false;

        ssh::AgentFilter filter(**agent, std::move(offered));
        auto bridge =
            platform::AgentBridge::start([&filter](std::string_view request) { return filter.serve(request); });
        if (!bridge) co_return bridge.take_error();
        if (ssh_set_agent_socket(s_, static_cast<socket_t>((*bridge)->library_socket())) != SSH_OK)
            co_return library_error(s_);
        const int rc = co_await ctx_.again([&] { return platform::userauth_agent(s_, user()); });
        bridge->reset();  // joins the bridge's thread before its results are read
        if (rc == SSH_AUTH_SUCCESS) co_return true;
        if (filter.failure()) co_return *filter.failure();
        if (rc == SSH_AUTH_ERROR) co_return library_error(s_);
        co_return false;
    }

    // true: accepted; false: go on to typed passwords.
    asio::awaitable<Result<bool>> keyboard_interactive() {
        bool asked = false, saved_used = false;
        int rc = co_await ctx_.again([&] { return ssh_userauth_kbdint(s_, user(), ""); });
        for (int responses = 1;; ++responses) {
            if (rc == SSH_AUTH_SUCCESS) co_return true;
            if (rc == SSH_AUTH_ERROR) co_return library_error(s_);
            if (rc != SSH_AUTH_INFO || responses >= ssh::kKbdintResponses) break;

            const int count = ssh_userauth_kbdint_getnprompts(s_);
            if (count == 1 && !hop_.password.empty() && !saved_used && !prompt_echoes(0)) {
                saved_used = true;
                if (ssh_userauth_kbdint_setanswer(s_, 0, hop_.password.c_str()) < 0) co_return library_error(s_);
            } else if (count > 0) {
                AuthPromptData prompt{target_, {}};
                for (const char* text : {ssh_userauth_kbdint_getname(s_), ssh_userauth_kbdint_getinstruction(s_)}) {
                    std::string line = ssh::prompt_text(text ? text : "");
                    if (!line.empty()) prompt.title += "\n" + line;
                }
                for (int i = 0; i < count; ++i) {
                    char echo = 0;
                    const char* text = ssh_userauth_kbdint_getprompt(s_, static_cast<unsigned>(i), &echo);
                    prompt.fields.push_back({ssh::prompt_text(text ? text : ""), echo == 0});
                }
                asked = true;
                auto answers = co_await ctx_.ask(std::move(prompt));
                if (!answers) co_return answers.take_error();
                for (int i = 0; i < count; ++i) {
                    const char* answer = static_cast<std::size_t>(i) < answers->size() ? (*answers)[i].c_str() : "";
                    if (ssh_userauth_kbdint_setanswer(s_, static_cast<unsigned>(i), answer) < 0)
                        co_return library_error(s_);
                }
            }
            rc = co_await ctx_.again([&] { return ssh_userauth_kbdint(s_, user(), ""); });
        }
        if (asked) co_return failed();
        co_return false;
    }

    bool prompt_echoes(unsigned i) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(s_, i, &echo);
        return echo != 0;
    }

    HopContext& ctx_;
    const Hop& hop_;
    const AuthOptions& options_;
    ssh_session s_;
    std::string user_;
    std::string target_;
};

}  // namespace

asio::awaitable<Status> authenticate(HopContext& ctx, const Hop& hop, const AuthOptions& options) {
    Authenticator auth(ctx, hop, options);
    co_return co_await auth.run();
}

}  // namespace varnolt
