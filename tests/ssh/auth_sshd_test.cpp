// Host-key verdicts and every way of logging in, end to end against OpenSSH's
// sshd: sessions driven through their queues as the frame loop would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <future>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "holding_agent.h"
#include "session_driver.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// Made by scripts/test-env.sh for password and keyboard-interactive logins.
constexpr const char* kTestUser = "varnolt-test";
constexpr const char* kTestPassword = "varnolt-test-password";
constexpr const char* kPassphrase = "pass-phrase";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool has(const std::vector<std::string>& notices, const std::string& text) {
    return std::find(notices.begin(), notices.end(), text) != notices.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

bool account_exists(const char* user) { return run({"id", user}) == 0; }

class AuthSshd : public ::testing::Test {
protected:
    Connection to(const Sshd& server, std::string user = current_user(), std::string key_path = {}) {
        Connection c;
        c.name = "target";
        c.host = "127.0.0.1";
        c.port = server.port();
        c.user = std::move(user);
        c.key_path = std::move(key_path);
        return c;
    }
    SessionParams params(Connection target, std::string password = {}) {
        SessionParams p;
        p.target = std::move(target);
        p.target_password = Secret(password);
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        return p;
    }
    // Waits for the next prompt (true) or the end of the session (false).
    static bool next_prompt(SessionDriver& d, std::size_t seen) {
        return d.wait_until([&] { return d.prompts.size() > seen || d.closed; }) && d.prompts.size() > seen;
    }
    // The shell is reached: a command's output comes back.
    static bool logged_in(SessionDriver& d) {
        d.send("echo lo''gged-in\n");
        return d.wait_output("logged-in");
    }
    // A key pair in the scratch folder: ssh-keygen for OpenSSH files,
    // puttygen for "ppk2"/"ppk3" (converted from an OpenSSH key).
    fs::path make_key(const std::string& name, const std::string& type, const std::string& passphrase = "",
                      const std::string& format = "openssh") {
        const fs::path base = keys_.path() / name;
        std::vector<std::string> keygen{
            "ssh-keygen", "-q", "-t", type,         "-N", format == "openssh" ? passphrase : "",
            "-C",         name, "-f", base.string()};
        if (type == "rsa") keygen.insert(keygen.begin() + 4, {"-b", "2048"});
        EXPECT_EQ(run(keygen), 0);
        pubs_[name] = slurp(base.string() + ".pub");
        if (format == "openssh") return base;
        const fs::path pass_file = keys_.path() / (name + ".pass");
        std::ofstream(pass_file) << passphrase << "\n";
        const fs::path ppk = base.string() + ".ppk";
        EXPECT_EQ(run({"puttygen", "-q", base.string(), "-O", "private", "-o", ppk.string(), "--new-passphrase",
                       pass_file.string(), "--ppk-param", format == "ppk2" ? "version=2" : "version=3"}),
                  0);
        return ppk;
    }
    std::string pub(const std::string& name) {
        std::string p = pubs_[name];
        while (!p.empty() && p.back() == '\n') p.pop_back();
        return p;
    }

    TempDir data_, keys_;
    TestRuntime runtime_;
    std::map<std::string, std::string> pubs_;
};

TEST_F(AuthSshd, HostKeyVerdictsEndToEnd) {
    Sshd server({.host_key_types = {"ed25519"}});
    ASSERT_EQ(server.error(), "");
    const std::string host_pub = server.host_key_pub("ed25519");
    std::string fingerprint;
    {
        std::ofstream(keys_.path() / "host.pub") << host_pub << "\n";
        run({"ssh-keygen", "-l", "-E", "sha256", "-f", (keys_.path() / "host.pub").string()}, &fingerprint);
        fingerprint = fingerprint.substr(fingerprint.find("SHA256:"));
        fingerprint = fingerprint.substr(0, fingerprint.find(' '));
    }
    const Connection c = to(server, current_user(), ClientKeys::get().ed25519.string());
    const std::string name = "[127.0.0.1]:" + std::to_string(server.port());

    {  // unknown: asked, accepted, written
        SessionDriver d(runtime_.io(), params(c), false);
        ASSERT_TRUE(d.wait_until([&] { return !d.questions.empty() || d.closed; })) << d.error.value_or("");
        ASSERT_EQ(d.questions.size(), 1u) << d.error.value_or("");
        EXPECT_EQ(d.questions[0].host, "127.0.0.1");
        EXPECT_EQ(d.questions[0].port, server.port());
        EXPECT_EQ(d.questions[0].key_type, "ssh-ed25519");
        EXPECT_EQ(d.questions[0].fingerprint, fingerprint);
        d.questions[0].reply.send(true);
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        const std::string type_and_key = host_pub.substr(0, host_pub.find(' ', host_pub.find(' ') + 1));
        EXPECT_EQ(slurp(data_.path() / "known_hosts"), "\n" + name + " " + type_and_key + "\n");
    }
    {  // known: nothing asked, nothing shown
        SessionDriver d(runtime_.io(), params(c), false);
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        EXPECT_TRUE(d.questions.empty());
        for (const auto& n : d.notices) EXPECT_EQ(n.find("ВНИМАНИЕ"), std::string::npos) << n;
    }
    const std::string other_ed25519 =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEMrH01Gg6S5EvKyCvVzRdZzWAAHntkha2EbqweT0r2/";
    const std::string ecdsa =
        "ecdsa-sha2-nistp256 "
        "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBLdqfbsE4EvGyDIWWI+GfPkLrdH/zhWV6+gbQeb"
        "hBZVAYPSzrO8R52kTKhcewo1+tJsBHrSJ4V00q/XDTmcITC0=";
    struct Case {
        const char* what;
        std::string file;
        std::string notice;
    };
    const Case cases[] = {
        {"changed", "# ours\n" + name + " " + other_ed25519 + "\n",
         "ВНИМАНИЕ: ключ хоста 127.0.0.1 не совпадает с known_hosts (The server key changed at line 1). "
         "Подключение отклонено."},
        {"other type", name + " " + ecdsa + "\n",
         "ВНИМАНИЕ: для 127.0.0.1:" + std::to_string(server.port()) +
             " в known_hosts уже есть ключи другого типа, а сервер предъявил ssh-ed25519 " + fingerprint +
             ". Подключение отклонено. Если ключ сменён намеренно, проверь отпечаток другим путём и удали строку "
             "хоста из файла known_hosts рядом с программой."},
        {"rejected", "", "Ключ хоста не принят, подключение отменено"},
    };
    for (const auto& k : cases) {
        std::ofstream(data_.path() / "known_hosts", std::ios::binary) << k.file;
        SessionDriver d(runtime_.io(), params(c), false);
        ASSERT_TRUE(d.wait_until([&] { return !d.questions.empty() || d.closed; })) << k.what;
        d.questions.clear();  // a dropped reply is a rejection
        ASSERT_TRUE(d.wait_closed()) << k.what;
        ASSERT_TRUE(d.error) << k.what;
        EXPECT_TRUE(d.error->starts_with("не удалось установить SSH-соединение (или ключ хоста отклонён): "))
            << k.what << ": " << *d.error;
        EXPECT_TRUE(has(d.notices, k.notice)) << k.what << joined(d.notices);
        EXPECT_EQ(slurp(data_.path() / "known_hosts"), k.file) << k.what;
    }
}

TEST_F(AuthSshd, KeyFilesOfEveryKind) {
    struct Case {
        const char* name;
        const char* type;
        const char* passphrase;
        const char* format;
    };
    const Case cases[] = {
        {"ed25519", "ed25519", "", "openssh"},
        {"ecdsa", "ecdsa", "", "openssh"},
        {"rsa", "rsa", "", "openssh"},
        {"ed25519-enc", "ed25519", kPassphrase, "openssh"},
        {"ppk2", "ecdsa", "", "ppk2"},
        {"ppk3-enc", "ed25519", kPassphrase, "ppk3"},
        {"ppk2-rsa-enc", "rsa", kPassphrase, "ppk2"},
    };
    std::map<std::string, fs::path> paths;
    SshdOptions options;
    for (const auto& c : cases) {
        paths[c.name] = make_key(c.name, c.type, c.passphrase, c.format);
        options.authorized_keys.push_back(pub(c.name));
    }
    // OpenSSH 9 refuses SHA-1 RSA signatures by default: an RSA login shows rsa-sha2 is used.
    Sshd server(options);
    ASSERT_EQ(server.error(), "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = paths[c.name].string();
        SessionDriver d(runtime_.io(), params(to(server, current_user(), "  " + shown + " ")));
        if (*c.passphrase) {
            ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("");
            EXPECT_EQ(d.prompts[0].title, "Парольная фраза для ключа " + shown);
            ASSERT_EQ(d.prompts[0].fields.size(), 1u);
            EXPECT_EQ(d.prompts[0].fields[0].label, "Парольная фраза");
            EXPECT_TRUE(d.prompts[0].fields[0].hidden);
            d.answer(std::vector<std::string>{"wrong"});
            ASSERT_TRUE(next_prompt(d, 1)) << d.error.value_or("");
            EXPECT_TRUE(has(d.notices, "Неверная парольная фраза")) << joined(d.notices);
            d.answer(std::vector<std::string>{kPassphrase});
        }
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        for (const auto& n : d.notices) EXPECT_EQ(n.find(kPassphrase), std::string::npos) << n;
    }
}

TEST_F(AuthSshd, KeyNoticesAndSkips) {
    const fs::path enc = make_key("enc", "ecdsa", kPassphrase);
    const fs::path refused = make_key("refused", "ed25519");
    Sshd server;  // accepts only the fixture's own key
    ASSERT_EQ(server.error(), "");
    {  // three wrong passphrases: the loader's error, then the password step
        SessionDriver d(runtime_.io(), params(to(server, current_user(), enc.string())));
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(next_prompt(d, i)) << d.error.value_or("");
            d.answer(std::vector<std::string>{"wrong"});
        }
        ASSERT_TRUE(next_prompt(d, 3));
        EXPECT_EQ(d.prompts[3].title, "Пароль для " + current_user() + "@127.0.0.1:");
        EXPECT_EQ(std::count(d.notices.begin(), d.notices.end(), "Неверная парольная фраза"), 2);
        EXPECT_TRUE(
            has(d.notices, "Ключ " + enc.string() + ": не удалось расшифровать ключ (неверная парольная фраза?)"))
            << joined(d.notices);
        d.answer(std::nullopt);
        ASSERT_TRUE(d.wait_closed());
        EXPECT_EQ(d.error, "ввод отменён");
    }
    {  // a cancelled passphrase skips the key
        SessionDriver d(runtime_.io(), params(to(server, current_user(), enc.string())));
        ASSERT_TRUE(next_prompt(d, 0));
        d.answer(std::nullopt);
        ASSERT_TRUE(next_prompt(d, 1));
        EXPECT_TRUE(has(d.notices, "Ключ " + enc.string() + " пропущен")) << joined(d.notices);
        d.close_tab();
        ASSERT_TRUE(d.wait_closed());
    }
    for (const fs::path& path : {refused, keys_.path() / "missing"}) {
        SessionDriver d(runtime_.io(), params(to(server, current_user(), path.string())));
        ASSERT_TRUE(next_prompt(d, 0));
        const std::string expected = path == refused ? "Ключ " + path.string() + " не принят сервером"
                                                     : "Ключ " + path.string() + ": No such file or directory";
        EXPECT_TRUE(has(d.notices, expected)) << joined(d.notices);
        d.close_tab();
        ASSERT_TRUE(d.wait_closed());
    }
}

TEST_F(AuthSshd, ScannedProfileKeysInOrder) {
    const fs::path home = keys_.path() / "home";
    fs::create_directories(home / ".ssh");
    make_key("home/.ssh/id_ecdsa", "ecdsa");
    make_key("home/.ssh/id_rsa", "rsa");
    Sshd server({.authorized_keys = {pub("home/.ssh/id_rsa")}});
    ASSERT_EQ(server.error(), "");
    SessionParams p = params(to(server));
    p.scan_ssh_dir = true;
    p.profile_dir = home;
    SessionDriver d(runtime_.io(), std::move(p));
    ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
    EXPECT_TRUE(has(d.notices, "Ключ " + (home / ".ssh" / "id_ecdsa").string() + " не принят сервером"))
        << joined(d.notices);
}

class Agent {
public:
    explicit Agent(const fs::path& socket) : socket_(socket) {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execlp("ssh-agent", "ssh-agent", "-D", "-a", socket.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 500 && !fs::exists(socket); ++i) usleep(20'000);
        setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
    }
    ~Agent() {
        unsetenv("SSH_AUTH_SOCK");
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int add(const fs::path& key) { return run({"ssh-add", "-q", key.string()}); }

private:
    fs::path socket_;
    pid_t pid_;
};

TEST_F(AuthSshd, AgentOffersItsFirstFiveIdentities) {
    std::vector<fs::path> keys;
    for (int i = 1; i <= 8; ++i) keys.push_back(make_key("agent" + std::to_string(i), "ed25519"));
    // A certificate for key 1: ssh-add adds it right after the key.
    const fs::path ca = make_key("ca", "ed25519");
    ASSERT_EQ(run({"ssh-keygen", "-q", "-s", ca.string(), "-I", "id", "-n", current_user(), keys[0].string() + ".pub"}),
              0);

    struct Case {
        const char* what;
        bool with_cert;
        int authorized;  // 1-based key number
        bool accepted;
        bool key_path = false;  // a key file is set: the agent is not asked
    };
    for (const Case& c :
         {Case{"sixth key", false, 6, false}, Case{"fifth key", false, 5, true},
          Case{"certificate counts", true, 5, false}, Case{"fourth key with certificate", true, 4, true},
          Case{"key path set", false, 1, false, true}}) {
        SCOPED_TRACE(c.what);
        Agent agent(keys_.path() / ("agent-" + std::to_string(c.authorized) + (c.with_cert ? "c" : "") + ".sock"));
        fs::path cert = keys[0].string() + "-cert.pub";
        fs::path hidden = keys_.path() / "cert.hidden";
        if (!c.with_cert) fs::rename(cert, hidden);
        for (const auto& k : keys) ASSERT_EQ(agent.add(k), 0);
        if (!c.with_cert) fs::rename(hidden, cert);

        // Five refused keys and a keyboard-interactive try would reach OpenSSH's default limit of six.
        Sshd server(
            {.authorized_keys = {pub("agent" + std::to_string(c.authorized))}, .extra_config = {"MaxAuthTries 20"}});
        ASSERT_EQ(server.error(), "");
        SessionParams p = params(to(server, current_user(), c.key_path ? keys[7].string() : ""));
        p.use_agent = true;
        SessionDriver d(runtime_.io(), std::move(p));
        if (c.accepted) {
            ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        } else {
            ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("") << joined(d.notices) << server.log();
            EXPECT_EQ(d.prompts[0].title, "Пароль для " + current_user() + "@127.0.0.1:");
            d.close_tab();
            ASSERT_TRUE(d.wait_closed());
        }
        for (const auto& n : d.notices) EXPECT_FALSE(n.starts_with("Агент ключей")) << n;
    }
}

// A server that hangs up in the middle of the login (too many failed
// attempts) ends the session with an error; it used to wait forever.
TEST_F(AuthSshd, ServerThatHangsUpDuringLoginEndsTheSession) {
    std::vector<fs::path> keys;
    for (int i = 1; i <= 3; ++i) keys.push_back(make_key("stranger" + std::to_string(i), "ed25519"));
    Agent agent(keys_.path() / "strangers.sock");
    for (const auto& k : keys) ASSERT_EQ(agent.add(k), 0);
    Sshd server({.extra_config = {"MaxAuthTries 2"}});
    ASSERT_EQ(server.error(), "");
    SessionParams p = params(to(server));
    p.use_agent = true;
    SessionDriver d(runtime_.io(), std::move(p));
    // Whatever is asked meanwhile is answered wrongly; the session must end.
    for (std::size_t seen = 0; next_prompt(d, seen); ++seen) d.answer(std::vector<std::string>{"wrong"});
    ASSERT_TRUE(d.wait_closed()) << joined(d.notices) << server.log();
    // The server's own reason, not what libssh says about the next call.
    EXPECT_EQ(d.error, "сервер закрыл соединение: Too many authentication failures") << joined(d.notices);
}

// An agent may hold a signature for as long as its user takes to confirm
// it: two tabs waiting so hold none of the runtime's two threads (a third
// tab logs in meanwhile), and both log in once the user confirms.
TEST_F(AuthSshd, AnAgentWaitingForItsUserHoldsNoRuntimeThread) {
    const fs::path key = make_key("held", "ed25519");
    Agent agent(keys_.path() / "held.sock");
    ASSERT_EQ(agent.add(key), 0);
    HoldingAgent holding(keys_.path() / "holding.sock");
    Sshd server({.authorized_keys = {pub("held"), ClientKeys::get().ed25519_pub}});
    ASSERT_EQ(server.error(), "");
    auto with_agent = [&] {
        SessionParams p = params(to(server));
        p.use_agent = true;
        return p;
    };
    SessionDriver a(runtime_.io(), with_agent());
    SessionDriver b(runtime_.io(), with_agent());
    ASSERT_TRUE(a.wait_until([&] {
        b.drain();  // (answers b's host-key question)
        return holding.held() == 2;
    })) << joined(a.notices) << joined(b.notices);
    SessionDriver c(runtime_.io(), params(to(server, current_user(), ClientKeys::get().ed25519.string())));
    EXPECT_TRUE(logged_in(c)) << c.error.value_or("") << joined(c.notices);
    holding.release();
    EXPECT_TRUE(logged_in(a)) << a.error.value_or("") << joined(a.notices);
    EXPECT_TRUE(logged_in(b)) << b.error.value_or("") << joined(b.notices);
}

// The program's runtime (src/app/runtime.h) as closing the window ends it:
// stopped at once, without waiting for its tasks; the frames of sessions
// still running are destroyed with whatever they wait for.
class AbruptRuntime {
public:
    AbruptRuntime() : work_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~AbruptRuntime() {
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    asio::io_context& io() { return io_; }

private:
    asio::io_context io_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
};

// Closing the window while the agent step waits for the user's agent (an
// agent that asks its user to confirm): the runtime goes at once, without
// waiting for the agent, and nothing the step left running touches the
// session's frames once they are gone (the sanitizers watch), whichever
// request the agent holds.
TEST_F(AuthSshd, ClosingWhileTheAgentHoldsARequestEndsAtOnce) {
    const fs::path key = make_key("confirm", "ed25519");
    struct Case {
        const char* what;
        unsigned char held;
    };
    const Case cases[] = {{"identity list", HoldingAgent::kIdentityRequest},
                          {"signature", HoldingAgent::kSignRequest}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Agent agent(keys_.path() / "confirm.sock");
        ASSERT_EQ(agent.add(key), 0);
        HoldingAgent holding(keys_.path() / "confirming.sock", c.held);
        Sshd server({.authorized_keys = {pub("confirm")}});
        ASSERT_EQ(server.error(), "");
        auto runtime = std::make_unique<AbruptRuntime>();
        SessionParams p = params(to(server));
        p.use_agent = true;
        SessionDriver d(runtime->io(), std::move(p));
        ASSERT_TRUE(d.wait_until([&] { return holding.held() == 1; })) << joined(d.notices);

        d.close_tab();  // the App drops its tabs, then its runtime
        std::promise<void> gone;
        std::thread closing([&] {
            runtime.reset();
            gone.set_value();
        });
        const bool at_once = gone.get_future().wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(at_once) << "the runtime waited for the agent";
        EXPECT_EQ(holding.held(), 1);
        holding.release();
        closing.join();
    }
}

// The descriptors open in this process, counted.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// A login that goes round twice (the agent's key refused, then the saved
// password accepted in part, then the key wanted again) asks the agent
// once: libssh gets one agent socket, which goes with the session (no
// descriptor is left open), and one agent login (a second leaks libssh's
// first list of identities, which the leak checker would report).
TEST_F(AuthSshd, AgentRoundsLeaveNoDescriptorBehind) {
    if (!account_exists(kTestUser)) GTEST_SKIP() << kTestUser << " is made by scripts/test-env.sh";
    const fs::path key = make_key("refused", "ed25519");
    Agent agent(keys_.path() / "rounds.sock");
    ASSERT_EQ(agent.add(key), 0);
    Sshd server({.extra_config = {"AuthenticationMethods publickey,password password,publickey",
                                  "AuthorizedKeysFile none"}});
    ASSERT_EQ(server.error(), "");
    const auto login = [&] {
        SessionParams p = params(to(server, kTestUser), kTestPassword);
        p.use_agent = true;
        SessionDriver d(runtime_.io(), std::move(p));
        for (std::size_t seen = 0; next_prompt(d, seen); ++seen) d.answer(std::nullopt);
        ASSERT_TRUE(d.wait_closed()) << joined(d.notices);
        EXPECT_TRUE(has(d.notices, "Сохранённый пароль принят; сервер требует ещё один способ входа"))
            << joined(d.notices);
        EXPECT_EQ(d.error, "аутентификация не удалась на " + std::string(kTestUser) + "@127.0.0.1");
    };
    login();  // the runtime opens what it keeps (its resolver's) on first use
    std::this_thread::sleep_for(1s);  // and the first login's bridge closes its ends
    const std::size_t before = open_descriptors();
    login();
    // The bridge's thread closes its ends as it goes, a moment later.
    for (int i = 0; i < 500 && open_descriptors() > before; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(open_descriptors(), before);
}

// A server that accepts one method "with partial success" wants another:
// the login goes on with the methods it still lists, in either order.
TEST_F(AuthSshd, PartialSuccessGoesOnToTheNextMethod) {
    if (!account_exists(kTestUser)) GTEST_SKIP() << kTestUser << " is made by scripts/test-env.sh";
    const std::string key = ClientKeys::get().ed25519.string();
    struct Case {
        const char* methods;
        std::string notice;
    };
    const Case cases[] = {
        {"publickey,password", "Ключ " + key + " принят; сервер требует ещё один способ входа"},
        {"password,publickey", "Сохранённый пароль принят; сервер требует ещё один способ входа"},
    };
    // sshd reads authorized_keys as the account logging in.
    TempDir readable;
    fs::permissions(readable.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(readable.path() / "authorized_keys") << ClientKeys::get().ed25519_pub << "\n";
    fs::permissions(readable.path() / "authorized_keys",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.methods);
        Sshd server({.extra_config = {std::string("AuthenticationMethods ") + c.methods,
                                      "AuthorizedKeysFile " + (readable.path() / "authorized_keys").string()}});
        ASSERT_EQ(server.error(), "");
        SessionDriver d(runtime_.io(), params(to(server, kTestUser, key), kTestPassword));
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        EXPECT_TRUE(d.prompts.empty());
        EXPECT_TRUE(has(d.notices, c.notice)) << joined(d.notices);
        EXPECT_FALSE(has(d.notices, "Сохранённый пароль не принят сервером")) << joined(d.notices);
    }
}

// Liveness is watched during the login too: a server that gives up on a
// login while its prompt is open (its login time limit) ends the prompt
// at once, and one that goes silent once the user has answered is dropped
// at the keepalive limit.
TEST_F(AuthSshd, ALoginNeverWaitsForeverOnAServerThatIsGone) {
    if (!account_exists(kTestUser)) GTEST_SKIP() << kTestUser << " is made by scripts/test-env.sh";
    {
        Sshd server({.extra_config = {"LoginGraceTime 2"}});
        ASSERT_EQ(server.error(), "");
        SessionDriver d(runtime_.io(), params(to(server, kTestUser)));
        ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("");
        ASSERT_TRUE(d.wait_closed(30s));  // nobody answers
        ASSERT_TRUE(d.error);
        EXPECT_TRUE(d.error->starts_with("сервер закрыл соединение")) << *d.error;
    }
    {
        Sshd server;
        ASSERT_EQ(server.error(), "");
        SessionParams p = params(to(server, kTestUser));
        p.limits.keepalive_interval = std::chrono::milliseconds(300);
        SessionDriver d(runtime_.io(), std::move(p));
        ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("");
        server.freeze_sessions();
        d.answer(std::vector<std::string>{kTestPassword});
        const bool ended = d.wait_closed(30s);
        server.thaw_sessions();
        ASSERT_TRUE(ended);
        EXPECT_EQ(d.error, "сервер перестал отвечать");
    }
}

// No credential, agent signature or channel request reaches a server whose
// host key was refused, on any hop of A -> B -> target: its sshd logs no
// login attempt, and no hop behind it is ever reached.
TEST_F(AuthSshd, NothingReachesAServerWhoseHostKeyWasRefused) {
    Agent agent(keys_.path() / "any-hop.sock");
    ASSERT_EQ(agent.add(ClientKeys::get().ed25519), 0);
    const std::string other_ed25519 =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIEMrH01Gg6S5EvKyCvVzRdZzWAAHntkha2EbqweT0r2/";
    struct Case {
        const char* what;
        std::size_t refused;  // 0: A, 1: B, 2: the target
        bool changed;         // known_hosts holds another key; otherwise the question is answered "no"
    };
    for (const Case& k : {Case{"first hop rejected", 0, false}, Case{"middle hop changed", 1, true},
                          Case{"middle hop rejected", 1, false}, Case{"target changed", 2, true}}) {
        SCOPED_TRACE(k.what);
        Sshd servers[3];
        for (const auto& s : servers) ASSERT_EQ(s.error(), "");
        std::ofstream known(data_.path() / "known_hosts", std::ios::binary | std::ios::trunc);
        if (k.changed) known << "[127.0.0.1]:" << servers[k.refused].port() << " " << other_ed25519 << "\n";
        known.close();

        // Every credential there is: the agent's key and a saved password.
        SessionParams p = params(to(servers[2]), "saved-password");
        p.use_agent = true;
        for (std::size_t i = 0; i < 2; ++i) {
            Connection hop = to(servers[i]);
            hop.name = i == 0 ? "A" : "B";
            p.chain.push_back(Hop{hop, Secret("saved-password")});
        }
        SessionDriver d(runtime_.io(), std::move(p), false);
        std::size_t asked = 0;
        ASSERT_TRUE(d.wait_until([&] {
            for (auto& q : d.questions) q.reply.send(asked++ != k.refused);
            d.questions.clear();
            return d.closed;
        })) << joined(d.notices);
        ASSERT_TRUE(d.error);
        EXPECT_TRUE(d.error->starts_with("не удалось установить SSH-соединение (или ключ хоста отклонён)")) << *d.error;

        const Sshd& refused = servers[k.refused];
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (refused.log().find("[preauth]") == std::string::npos && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        const std::string log = refused.log();
        ASSERT_NE(log.find("Connection from"), std::string::npos) << log;
        for (const char* attempt : {"Accepted ", "Failed ", "Postponed ", "Partial "})
            EXPECT_EQ(log.find(attempt), std::string::npos) << attempt << "\n" << log;
        // The servers behind it saw only the fixture's readiness probe.
        for (std::size_t i = k.refused + 1; i < 3; ++i) {
            const std::string behind = servers[i].log();
            std::size_t connections = 0;
            for (auto at = behind.find("Connection from"); at != std::string::npos;
                 at = behind.find("Connection from", at + 1))
                ++connections;
            EXPECT_LE(connections, 1u) << behind;
            EXPECT_EQ(behind.find("[preauth]"), std::string::npos) << behind;
        }
    }
}

TEST_F(AuthSshd, NoAgentIsOneNotice) {
    unsetenv("SSH_AUTH_SOCK");
    Sshd server;
    ASSERT_EQ(server.error(), "");
    SessionParams p = params(to(server));
    p.use_agent = true;
    SessionDriver d(runtime_.io(), std::move(p));
    ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("");
    EXPECT_EQ(std::count_if(d.notices.begin(), d.notices.end(),
                            [](const std::string& n) { return n.starts_with("Агент ключей: "); }),
              1)
        << joined(d.notices);
    d.close_tab();
    ASSERT_TRUE(d.wait_closed());
}

TEST_F(AuthSshd, PasswordLogins) {
    if (!account_exists(kTestUser)) GTEST_SKIP() << kTestUser << " is made by scripts/test-env.sh";
    Sshd server;  // password on, keyboard-interactive off, no PAM
    ASSERT_EQ(server.error(), "");
    {  // the saved password, no prompt
        SessionDriver d(runtime_.io(), params(to(server, kTestUser), kTestPassword));
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        EXPECT_TRUE(d.prompts.empty());
    }
    {  // a wrong saved password, then typed ones
        SessionDriver d(runtime_.io(), params(to(server, kTestUser), "stale"));
        ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("");
        EXPECT_TRUE(has(d.notices, "Сохранённый пароль не принят сервером")) << joined(d.notices);
        EXPECT_EQ(d.prompts[0].title, std::string("Пароль для ") + kTestUser + "@127.0.0.1:");
        ASSERT_EQ(d.prompts[0].fields.size(), 1u);
        EXPECT_EQ(d.prompts[0].fields[0].label, "Пароль");
        EXPECT_TRUE(d.prompts[0].fields[0].hidden);
        d.answer(std::vector<std::string>{"wrong"});
        ASSERT_TRUE(next_prompt(d, 1)) << d.error.value_or("");
        EXPECT_TRUE(has(d.notices, "Пароль не принят сервером")) << joined(d.notices);
        d.answer(std::vector<std::string>{kTestPassword});
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
    }
    {  // three refusals end it
        SessionDriver d(runtime_.io(), params(to(server, kTestUser)));
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(next_prompt(d, i)) << d.error.value_or("");
            d.answer(std::vector<std::string>{"wrong"});
        }
        ASSERT_TRUE(d.wait_closed());
        EXPECT_EQ(d.error, std::string("аутентификация не удалась на ") + kTestUser + "@127.0.0.1");
        EXPECT_EQ(d.prompts.size(), 3u);
    }
}

TEST_F(AuthSshd, KeyboardInteractiveThroughPam) {
    if (!account_exists(kTestUser)) GTEST_SKIP() << kTestUser << " is made by scripts/test-env.sh";
    Sshd server({.extra_config = {"UsePAM yes", "KbdInteractiveAuthentication yes", "PasswordAuthentication no"}});
    ASSERT_EQ(server.error(), "");
    {  // one hidden prompt and a saved password: answered without asking
        SessionDriver d(runtime_.io(), params(to(server, kTestUser), kTestPassword));
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
        EXPECT_TRUE(d.prompts.empty());
    }
    {  // a refused saved password is offered to the round once more, without asking; then typed passwords
        SessionDriver d(runtime_.io(), params(to(server, kTestUser), "stale"));
        ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("") << joined(d.notices);
        EXPECT_TRUE(has(d.notices, "Сохранённый пароль не принят сервером")) << joined(d.notices);
        EXPECT_EQ(d.prompts[0].title, std::string("Пароль для ") + kTestUser + "@127.0.0.1:");
        d.close_tab();
        ASSERT_TRUE(d.wait_closed());
    }
    {  // asked in the round and answered
        SessionDriver d(runtime_.io(), params(to(server, kTestUser)));
        ASSERT_TRUE(next_prompt(d, 0)) << d.error.value_or("") << joined(d.notices);
        EXPECT_EQ(d.prompts[0].title, std::string(kTestUser) + "@127.0.0.1");
        ASSERT_EQ(d.prompts[0].fields.size(), 1u);
        EXPECT_EQ(d.prompts[0].fields[0].label, "Password:");
        EXPECT_TRUE(d.prompts[0].fields[0].hidden);
        d.answer(std::vector<std::string>{kTestPassword});
        ASSERT_TRUE(logged_in(d)) << d.error.value_or("") << joined(d.notices);
    }
    {  // asked in the round and refused: no typed-password step follows
        SessionDriver d(runtime_.io(), params(to(server, kTestUser)));
        std::size_t seen = 0;
        while (next_prompt(d, seen)) {
            EXPECT_EQ(d.prompts[seen].fields.size(), 1u);
            EXPECT_FALSE(d.prompts[seen].title.starts_with("Пароль для"));
            d.answer(std::vector<std::string>{"wrong"});
            ++seen;
        }
        ASSERT_TRUE(d.closed);
        EXPECT_EQ(d.error, std::string("аутентификация не удалась на ") + kTestUser + "@127.0.0.1");
    }
    {  // cancelling the round's prompt ends the session
        SessionDriver d(runtime_.io(), params(to(server, kTestUser)));
        ASSERT_TRUE(next_prompt(d, 0));
        d.answer(std::nullopt);
        ASSERT_TRUE(d.wait_closed());
        EXPECT_EQ(d.error, "ввод отменён");
    }
}

}  // namespace
}  // namespace varnolt::test
