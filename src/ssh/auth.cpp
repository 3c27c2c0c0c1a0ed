#include "ssh/auth.h"

#include <algorithm>
#include <memory>

#include "base/file.h"
#include "ssh/agent.h"
#include "ssh/auth_keys.h"
#include "ssh/hop.h"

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

// A server that accepts a method with "partial success" wants another one
// too; each such step starts the order over with the methods it still
// lists. A server that never stops asking for more is cut off here.
constexpr int kMaxPartialSuccesses = 5;
constexpr const char* kWantsMore = "; сервер требует ещё один способ входа";

// What one attempt came to.
enum class Outcome { accepted, partial, refused };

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
        for (int partial = 0;; ++partial) {
            auto outcome = co_await one_pass();
            if (!outcome) co_return outcome.take_error();
            if (*outcome == Outcome::accepted) co_return Status{};
            if (*outcome == Outcome::refused || partial == kMaxPartialSuccesses) co_return failed();
            // Start over with the methods the server still lists (OpenSSH's
            // client does the same).
            allowed_ = ssh_userauth_list(s_, nullptr);
        }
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
    bool allows(int method) const { return (allowed_ & method) != 0; }

    // One attempt's library result: accepted, accepted in part (with the
    // notice naming what was accepted), refused, or the library's error.
    Result<Outcome> judge(int rc, const std::string& what) {
        if (rc == SSH_AUTH_SUCCESS) return Outcome::accepted;
        if (rc == SSH_AUTH_PARTIAL) {
            ctx_.notice(what + kWantsMore);
            return Outcome::partial;
        }
        if (rc == SSH_AUTH_ERROR) return ctx_.library_error();
        return Outcome::refused;
    }

    // The methods in their fixed order, each once; refused means all failed.
    asio::awaitable<Result<Outcome>> one_pass() {
        const bool has_key_path = hop_.connection.key_path.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
        if (allows(SSH_AUTH_METHOD_PUBLICKEY)) {
            auto outcome = co_await key_files();
            if (!outcome || *outcome != Outcome::refused) co_return outcome;
        }

        if (options_.use_agent && !has_key_path && !agent_tried_ && allows(SSH_AUTH_METHOD_PUBLICKEY)) {
            agent_tried_ = true;
            auto outcome = co_await agent_keys();
            if (!outcome)
                ctx_.notice("Агент ключей: " + outcome.error().chain());
            else if (*outcome != Outcome::refused)
                co_return outcome;
        }

        if (!hop_.password.empty() && !saved_accepted_ && allows(SSH_AUTH_METHOD_PASSWORD)) {
            const int rc =
                co_await ctx_.again([&] { return ssh_userauth_password(s_, user(), hop_.password.c_str()); });
            auto outcome = judge(rc, "Сохранённый пароль принят");
            if (!outcome || *outcome != Outcome::refused) {
                saved_accepted_ = outcome && *outcome == Outcome::partial;
                co_return outcome;
            }
            ctx_.notice("Сохранённый пароль не принят сервером");
        }

        if (allows(SSH_AUTH_METHOD_INTERACTIVE)) {
            auto outcome = co_await keyboard_interactive();
            if (!outcome || *outcome != Outcome::refused) co_return outcome;
        }

        if (!allows(SSH_AUTH_METHOD_PASSWORD)) co_return Outcome::refused;
        for (int attempt = 1; attempt <= ssh::kPasswordAttempts; ++attempt) {
            auto answers = co_await ctx_.ask(hidden_prompt("Пароль для " + target_ + ":", "Пароль"));
            if (!answers) co_return answers.take_error();
            Secret password = answers->empty() ? Secret() : std::move(answers->front());
            const int rc = co_await ctx_.again([&] { return ssh_userauth_password(s_, user(), password.c_str()); });
            auto outcome = judge(rc, "Пароль принят");
            if (!outcome || *outcome != Outcome::refused) co_return outcome;
            ctx_.notice("Пароль не принят сервером");
        }
        co_return Outcome::refused;
    }

    asio::awaitable<Result<Outcome>> key_files() {
        for (const auto& path :
             ssh::key_candidates(hop_.connection.key_path, options_.scan_ssh_dir, options_.profile_dir)) {
            const std::string shown = display_path(path);
            if (std::find(accepted_keys_.begin(), accepted_keys_.end(), path) != accepted_keys_.end()) continue;
            LoadedKey key = ssh::load_private_key(path, nullptr);
            if (key.status == LoadedKey::Status::encrypted)
                key = co_await with_passphrase(path, shown);
            else if (key.status == LoadedKey::Status::failed)
                ctx_.notice("Ключ " + shown + ": " + key.error);
            if (key.status != LoadedKey::Status::loaded) continue;

            // A certificate beside the key logs in in its place; the plain
            // key is still offered when the server refuses the certificate.
            const std::filesystem::path cert_path = ssh::certificate_path(path);
            if (std::error_code ec; std::filesystem::is_regular_file(cert_path, ec)) {
                const std::string cert_shown = display_path(cert_path);
                if (Result<ssh::KeyPtr> cert = ssh::with_certificate(key.key.get(), cert_path); !cert) {
                    ctx_.notice("Сертификат " + cert_shown + ": " + cert.error().chain());
                } else {
                    const int rc = co_await ctx_.again([&] { return ssh_userauth_publickey(s_, user(), cert->get()); });
                    auto outcome = judge(rc, "Сертификат " + cert_shown + " принят");
                    if (outcome && *outcome == Outcome::partial) accepted_keys_.push_back(path);
                    if (!outcome || *outcome != Outcome::refused) co_return outcome;
                    ctx_.notice("Сертификат " + cert_shown + " не принят сервером");
                }
            }
            // libssh picks rsa-sha2-512/256 for an RSA key when the server
            // announces them (server-sig-algs), the key's own algorithm otherwise.
            const int rc = co_await ctx_.again([&] { return ssh_userauth_publickey(s_, user(), key.key.get()); });
            auto outcome = judge(rc, "Ключ " + shown + " принят");
            if (outcome && *outcome == Outcome::partial) accepted_keys_.push_back(path);
            if (!outcome || *outcome != Outcome::refused) co_return outcome;
            ctx_.notice("Ключ " + shown + " не принят сервером");
        }
        co_return Outcome::refused;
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

    // Refusals are silent; an error becomes one notice. The agent may hold a
    // signature for as long as its user takes to confirm it, so everything
    // that waits on it runs off the runtime's threads, with a share of the
    // step and copies of all else it uses: the program may close (and this
    // frame go) while the agent still waits for its user.
    asio::awaitable<Result<Outcome>> agent_keys() {
        const auto step = std::make_shared<ssh::AgentStep>();
        const std::function<void()> cancel = [step] { step->cancel(); };
        const std::function<void()> list = [step] { step->list(); };
        const bool listed_in_time = co_await ctx_.off_thread(list, cancel);
        if (!listed_in_time) co_return ctx_.library_error();
        auto listed = step->listed();
        if (!listed) co_return listed.take_error();
        auto offered = ssh::identities_to_offer(*listed);
        if (offered.empty()) co_return Outcome::refused;

        if (Status bridged = step->start_bridge(s_, std::move(offered)); !bridged) co_return bridged.take_error();
        const std::function<int()> login = [step, session = s_, user = user_] {
            return platform::userauth_agent(session, user.empty() ? nullptr : user.c_str());
        };
        const int rc = co_await ctx_.again_off_thread(login, cancel);
        if (rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_PARTIAL) co_return judge(rc, "Ключ агента принят");
        if (auto failure = step->failure()) co_return *failure;
        if (rc == SSH_AUTH_ERROR) co_return ctx_.library_error();
        co_return Outcome::refused;
    }

    asio::awaitable<Result<Outcome>> keyboard_interactive() {
        bool asked = false;
        int rc = co_await ctx_.again([&] { return ssh_userauth_kbdint(s_, user(), ""); });
        for (int responses = 1;; ++responses) {
            if (rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_PARTIAL || rc == SSH_AUTH_ERROR)
                co_return judge(rc, "Ответы сервера приняты");
            if (rc != SSH_AUTH_INFO || responses >= ssh::kKbdintResponses) break;

            const int count = ssh_userauth_kbdint_getnprompts(s_);
            if (count == 1 && !hop_.password.empty() && !saved_used_ && !prompt_echoes(0)) {
                saved_used_ = true;
                if (ssh_userauth_kbdint_setanswer(s_, 0, hop_.password.c_str()) < 0) co_return ctx_.library_error();
            } else if (count > 0) {
                std::vector<ssh::ServerPrompt> prompts;
                for (int i = 0; i < count; ++i) {
                    char echo = 0;
                    const char* text = ssh_userauth_kbdint_getprompt(s_, static_cast<unsigned>(i), &echo);
                    prompts.push_back({text ? text : "", echo != 0});
                }
                const char* name = ssh_userauth_kbdint_getname(s_);
                const char* instruction = ssh_userauth_kbdint_getinstruction(s_);
                asked = true;
                auto answers = co_await ctx_.ask(
                    ssh::kbdint_prompt(target_, name ? name : "", instruction ? instruction : "", prompts));
                if (!answers) co_return answers.take_error();
                for (int i = 0; i < count; ++i) {
                    const char* answer = static_cast<std::size_t>(i) < answers->size() ? (*answers)[i].c_str() : "";
                    if (ssh_userauth_kbdint_setanswer(s_, static_cast<unsigned>(i), answer) < 0)
                        co_return ctx_.library_error();
                }
            }
            rc = co_await ctx_.again([&] { return ssh_userauth_kbdint(s_, user(), ""); });
        }
        if (asked) co_return failed();
        co_return Outcome::refused;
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
    int allowed_ = ~0;  // every method until a partial success names them
    std::vector<std::filesystem::path> accepted_keys_;
    // The agent is asked in one round of a login only: a later round (after
    // a partial success) would offer the same keys to the same server, and
    // libssh's agent login, run twice on one session, drops its first list
    // of identities without freeing it.
    bool agent_tried_ = false;
    bool saved_accepted_ = false;
    bool saved_used_ = false;  // the saved password answered a round already
};

}  // namespace

asio::awaitable<Status> authenticate(HopContext& ctx, const Hop& hop, const AuthOptions& options) {
    Authenticator auth(ctx, hop, options);
    co_return co_await auth.run();
}

}  // namespace varnolt
