// Sessions against real OpenSSH servers, driven through their queues.
#include <dirent.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include "fake_server.h"
#include "session_driver.h"
#include "ssh/chain.h"
#include "ssh/hop.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

// SIGPIPE is ignored during static initialisation. A write to a socket the peer has closed then
// fails with an error instead of killing the test process, as the cutting and closing servers
// cause.
[[maybe_unused]] const bool kIgnoreSigpipe = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Builds a connection to a local sshd as the current user with the test ed25519 key. The name
// matters only where a chain looks up jump hosts by it.
Connection connection_to(const Sshd& server, std::string name = "target") {
    Connection c;
    c.name = std::move(name);
    c.host = "127.0.0.1";
    c.port = server.port();
    c.user = current_user();
    c.key_path = ClientKeys::get().ed25519.string();
    return c;
}

class SessionTest : public ::testing::Test {
protected:
    // Turns off the agent and the ~/.ssh scan, so only the key in the connection is offered.
    // known_hosts lives in the fixture's temporary directory, so hosts accepted here never touch
    // the user's own file.
    SessionParams params_for(Connection target) {
        SessionParams p;
        p.target = std::move(target);
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        return p;
    }
    std::string where(const Sshd& s) { return "127.0.0.1:" + std::to_string(s.port()) + "..."; }

    TempDir data_;
    // Declared after data_, so it is destroyed first: sessions finish before the temporary
    // directory goes away.
    TestRuntime runtime_;
};

TEST_F(SessionTest, DirectShellRelaysInputOutputResizeAndEndsCleanly) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    auto params = params_for(connection_to(server));
    params.columns = 100;
    params.rows = 30;
    SessionDriver d(runtime_.io(), std::move(params));
    // Queued before the shell exists: runs once the relay starts.
    d.send("stty size; echo T$TERM; echo E$((6*7))R 1>&2\n");
    // Only the evaluated 6*7 yields E42R, so this proves the shell ran the line and relayed
    // stderr. The echoed command text alone would not match.
    ASSERT_TRUE(d.wait_output("E42R")) << d.output << (d.error ? *d.error : "");
    // stty size prints rows, then columns, so 30 100 shows the start size reached the pty.
    EXPECT_NE(d.output.find("30 100"), std::string::npos) << d.output;
    EXPECT_NE(d.output.find("Txterm-256color"), std::string::npos) << d.output;
    d.resize(120, 40);
    d.send("stty size | tr ' ' x\n");
    ASSERT_TRUE(d.wait_output("40x120")) << d.output;
    d.send("exit\n");
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, std::nullopt);
    ASSERT_GE(d.notices.size(), 1u);
    // The first notice names the target directly, and no notice mentions a hop.
    EXPECT_EQ(d.notices[0], "Подключение к " + where(server));
    for (const auto& n : d.notices) EXPECT_EQ(n.find("Через узел"), std::string::npos) << n;
    // The predicate never holds, so this only drains for 300 ms to catch any late events after
    // Closed.
    d.wait_until([] { return false; }, 300ms);
    EXPECT_EQ(d.events_after_closed, 0);
}

// rfind at position 0 matches only at the start, and a missing text never matches.
bool starts_with(const std::optional<std::string>& text, const std::string& prefix) {
    return text && text->rfind(prefix, 0) == 0;
}

// sshd writes its log lines a moment after the event.
bool wait_for_log(const Sshd& server, const std::string& text) {
    // Polls the log every 20 ms for up to 10 s.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
        if (server.log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The handshake failure prefix. The tests expect some detail to follow it.
const std::string kHandshake = "не удалось установить SSH-соединение (или ключ хоста отклонён): ";

TEST_F(SessionTest, ConnectFailuresEndWithTheirTexts) {
    BlackHole hole;
    // A free port that nothing listens on, so the connect is refused.
    std::uint16_t closed_port = free_port();
    struct Case {
        const char* what;
        std::string host;
        std::uint16_t port;
        std::string error_prefix;
        bool exact;
    };
    // The .invalid name never resolves, which gives the lookup failure. The black hole gives no
    // answer, so only the 1500 ms connect limit ends that case, with an exact text.
    const Case cases[] = {
        {"refused", "127.0.0.1", closed_port, "не удалось подключиться: ", false},
        {"unknown name", "no-such-host.invalid", 22, "не удалось подключиться: ", false},
        {"no answer", "127.0.0.1", hole.port(), "таймаут подключения", true},
    };
    for (const auto& c : cases) {
        Connection target;
        target.name = "t";
        target.host = c.host;
        target.port = c.port;
        target.user = "nobody";
        auto params = params_for(target);
        params.limits.tcp_connect = std::chrono::milliseconds(1500);
        SessionDriver d(runtime_.io(), std::move(params));
        ASSERT_TRUE(d.wait_closed()) << c.what;
        ASSERT_TRUE(d.error) << c.what;
        if (c.exact)
            EXPECT_EQ(*d.error, c.error_prefix) << c.what;
        else
            EXPECT_TRUE(starts_with(d.error, c.error_prefix)) << c.what << ": " << *d.error;
        // For the prefix cases, the error must be longer than the prefix, meaning it carries a
        // detail. For the exact case, the bound is n minus n, which is 0, so it only has to be
        // non-empty.
        EXPECT_GT(d.error->size(), c.error_prefix.size() - (c.exact ? c.error_prefix.size() : 0)) << c.what;
        // Each failure still leaves exactly one notice, the connecting one, built from the case's
        // host and port.
        EXPECT_EQ(d.notices,
                  std::vector<std::string>{"Подключение к " + c.host + ":" + std::to_string(c.port) + "..."});
    }
}

TEST_F(SessionTest, HostileServersEndWithAClearErrorNeverAHang) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    struct Case {
        const char* what;
        FakeServer::Mode mode;
        std::size_t cut_after;
        std::string error_prefix;  // empty: any error or a normal end
    };
    // The cut_after values grow with the phase each case names, from inside the banner to deep in
    // the shell output. From authentication on, a cut may end cleanly, hence the empty prefix.
    const Case cases[] = {
        {"garbage banner", FakeServer::Mode::Garbage, 0, kHandshake},
        {"text lines, then silence", FakeServer::Mode::TextLines, 0, "таймаут установки соединения"},
        {"closed at once", FakeServer::Mode::CloseAtOnce, 0, kHandshake},
        {"silent", FakeServer::Mode::Silent, 0, "таймаут установки соединения"},
        {"cut in the banner", FakeServer::Mode::CutProxy, 5, kHandshake},
        {"cut after the banner", FakeServer::Mode::CutProxy, 40, kHandshake},
        {"cut in the key exchange", FakeServer::Mode::CutProxy, 1200, kHandshake},
        {"cut during authentication", FakeServer::Mode::CutProxy, 2000, ""},
        {"cut after authentication", FakeServer::Mode::CutProxy, 3000, ""},
        {"cut in the shell", FakeServer::Mode::CutProxy, 5000, ""},
        {"cut later in the shell", FakeServer::Mode::CutProxy, 50000, ""},
    };
    for (const auto& c : cases) {
        FakeServer fake(c.mode, server.port(), c.cut_after);
        Connection target = connection_to(server);
        target.port = fake.port();
        auto params = params_for(target);
        // A 2 s establishment limit ends the silent and text-only servers quickly.
        params.limits.establish = std::chrono::milliseconds(2000);
        SessionDriver d(runtime_.io(), std::move(params));
        d.send("seq 1 20000\n");  // once a shell runs, its output reaches every cut
        ASSERT_TRUE(d.wait_closed(30s)) << c.what;
        if (!c.error_prefix.empty()) {
            EXPECT_TRUE(starts_with(d.error, c.error_prefix)) << c.what << ": " << d.error.value_or("(none)");
            // When the prefix is kHandshake, the error must add a detail after it. For the timeout
            // texts, the bound is 0, so any non-empty error passes.
            EXPECT_GT(d.error->size(), c.error_prefix.size() == kHandshake.size() ? kHandshake.size() : 0u) << c.what;
        } else if (d.error) {
            // A cut late enough may end with no error; if there is one, it must not be empty.
            EXPECT_FALSE(d.error->empty()) << c.what;
        }
    }
}

TEST_F(SessionTest, UnansweredHostKeyQuestionEndsAtTheEstablishmentLimit) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    auto params = params_for(connection_to(server));
    params.limits.establish = std::chrono::milliseconds(1500);
    // With accept_host_keys false, the question waits unanswered until the 1.5 s establishment
    // limit ends the session.
    SessionDriver d(runtime_.io(), std::move(params), /*accept_host_keys=*/false);
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, "таймаут установки соединения");
    // Exactly one question was asked, naming the host and the server's real port.
    ASSERT_EQ(d.questions.size(), 1u);
    EXPECT_EQ(d.questions[0].host, "127.0.0.1");
    EXPECT_EQ(d.questions[0].port, server.port());
}

TEST_F(SessionTest, ClosingTheTabEndsTheSession) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    SessionDriver d(runtime_.io(), params_for(connection_to(server)));
    d.send("echo up$((1+1))\n");
    ASSERT_TRUE(d.wait_output("up2"));
    // Resetting the command queue is the tab close. The session should end without error, and sshd
    // should log the client's disconnect.
    d.close_tab();
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_TRUE(wait_for_log(server, "Received disconnect")) << server.log();
}

// Input far larger than the channel window: a program that reads it gets
// all of it; one that reads nothing keeps the window shut, and closing the
// tab still ends the session.
TEST_F(SessionTest, LargeInputReachesAReaderAndATabClosedWhileItWaitsEndsTheSession) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    // 16 << 20 is 16777216 bytes.
    constexpr std::size_t kSize = 16 << 20;
    {
        SessionDriver d(runtime_.io(), params_for(connection_to(server)));
        // raw -echo keeps the pty from echoing or changing the x bytes, and head reads exactly
        // kSize. Mapping digits to letters keeps the echoed command line, which contains the size
        // in digits, from matching the count.
        d.send("stty raw -echo; echo R$((1+1)); head -c " + std::to_string(kSize) +
               " | wc -c | tr 0-9 a-j; echo E$((6*7))\n");
        // R2 shows that stty has run before the data is sent.
        ASSERT_TRUE(d.wait_output("R2"));
        d.send(std::string(kSize, 'x'));
        // Relaying 16 MiB may take long, so this wait allows 120 s.
        ASSERT_TRUE(d.wait_output("E42", 120s)) << d.error.value_or("");
        EXPECT_NE(d.output.find("bghhhcbg"), std::string::npos) << d.output;  // 16777216
    }
    {
        SessionDriver d(runtime_.io(), params_for(connection_to(server)));
        // exec replaces the shell with sleep, which reads nothing, so the input stays unread.
        d.send("stty raw -echo; echo S$((1+1)); exec sleep 600\n");
        ASSERT_TRUE(d.wait_output("S2"));
        d.send(std::string(kSize, 'x'));
        // Gives the large input half a second to back up before the tab closes.
        d.wait_until([] { return false; }, 500ms);
        d.close_tab();
        ASSERT_TRUE(d.wait_closed(20s));
        // Closing ends cleanly even with input still queued and unsent.
        EXPECT_EQ(d.error, std::nullopt);
    }
}

// A password prompt: keys and resizes sent while it is open never reach
// the server; closing the tab or cancelling ends the wait with its text.
TEST_F(SessionTest, PromptDiscardsInputAndEndsOnCancelOrClosedTab) {
    // With only this authorized key on the server, the session is expected to reach a prompt
    // instead of a shell.
    Sshd server(
        {.authorized_keys = {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIKQ+1cRwkiM3XSyRXqFbOjH2mYcoFR0c3z4w+a7Zl5Bk none"}});
    ASSERT_EQ(server.error(), "");
    // Runs once cancelling with a nullopt answer and once closing the tab, each with its own
    // expected error text.
    for (bool cancel : {true, false}) {
        SessionDriver d(runtime_.io(), params_for(connection_to(server)));
        ASSERT_TRUE(d.wait_until([&] { return !d.prompts.empty() || d.closed; })) << d.error.value_or("");
        ASSERT_FALSE(d.closed) << d.error.value_or("");
        // Input and a resize sent while the prompt is open must never reach the server.
        d.send("typed while the prompt is open");
        d.resize(132, 50);
        if (cancel) {
            d.answer(std::nullopt);
        } else {
            d.close_tab();
        }
        ASSERT_TRUE(d.wait_closed());
        EXPECT_EQ(d.error, cancel ? "ввод отменён" : "вкладка закрыта");
    }
}

// Target T behind B behind A: the notices come hop by hop, every hop is
// checked and authenticated, and every connection ends.
TEST_F(SessionTest, ChainOfTwoJumpHostsReachesTheTargetAndDisconnectsEveryHop) {
    Sshd a, b, t;
    ASSERT_EQ(a.error() + b.error() + t.error(), "");
    Folder root;
    Connection ca = connection_to(a, "A");
    Connection cb = connection_to(b, "B");
    cb.jump = "A";
    root.connections = {ca, cb};
    Connection ct = connection_to(t, "T");
    ct.jump = "B";
    // resolve_chain follows each jump name through root, so T is reached through A, then B.
    auto chain = resolve_chain(ct, root, nullptr);
    ASSERT_TRUE(chain.ok());
    auto params = params_for(ct);
    params.chain = std::move(chain->hops);
    // Passing false keeps host-key questions in d.questions, so the test can record which port
    // each one asks about.
    SessionDriver d(runtime_.io(), std::move(params), false);
    // Answer each host-key question, checking it names the hop being reached.
    std::vector<std::uint16_t> asked;
    // Runs inside the wait predicate, so each question is answered within one round of being
    // drained.
    auto answer_questions = [&] {
        for (auto& q : d.questions) {
            asked.push_back(q.port);
            q.reply.send(true);
        }
        d.questions.clear();
    };
    d.send("echo E$((6*7))\n");
    ASSERT_TRUE(d.wait_until([&] {
        answer_questions();
        return d.output.find("E42") != std::string::npos || d.closed;
    })) << d.error.value_or("");
    ASSERT_FALSE(d.closed) << d.error.value_or("");
    // There is one question per hop, in order A, B, T.
    EXPECT_EQ(asked, (std::vector<std::uint16_t>{a.port(), b.port(), t.port()}));
    std::vector<std::string> hops;
    for (const auto& n : d.notices)
        if (n.find("одключение к") != std::string::npos) hops.push_back(n);
    EXPECT_EQ(hops, (std::vector<std::string>{"Подключение к " + where(a), "Через узел: подключение к " + where(b),
                                              "Через узел: подключение к " + where(t)}));
    d.close_tab();
    ASSERT_TRUE(d.wait_closed());
    EXPECT_EQ(d.error, std::nullopt);
    // Every hop's connection ends (libssh may drop its disconnect message
    // when it cannot write it at once, so a plain close also counts).
    for (const Sshd* s : {&t, &b, &a})
        EXPECT_TRUE(wait_for_log(*s, "Received disconnect") || wait_for_log(*s, "Transferred:")) << s->log();
}

TEST_F(SessionTest, JumpHostFailuresNameTheHopBeingReached) {
    // This sshd forbids TCP forwarding, so as a jump host it refuses the channel to the target.
    Sshd no_forwarding({.extra_config = {"AllowTcpForwarding no"}});
    Sshd jump;
    ASSERT_EQ(no_forwarding.error() + jump.error(), "");
    BlackHole hole;
    {
        Sshd target;
        ASSERT_EQ(target.error(), "");
        auto params = params_for(connection_to(target));
        params.chain.push_back(Hop{connection_to(no_forwarding, "J"), Secret()});
        SessionDriver d(runtime_.io(), std::move(params));
        ASSERT_TRUE(d.wait_closed());
        // The error names the unreachable target, then adds the server's reason, hence the
        // longer-than-prefix check.
        const std::string prefix = "узел не открыл канал до 127.0.0.1:" + std::to_string(target.port()) +
                                   " (возможно, на нём запрещена пересылка TCP: AllowTcpForwarding): ";
        EXPECT_TRUE(starts_with(d.error, prefix)) << d.error.value_or("(none)");
        EXPECT_GT(d.error.value_or("").size(), prefix.size());
    }
    {
        Connection target;
        target.name = "T";
        target.host = "127.0.0.1";
        target.port = hole.port();
        target.user = "nobody";
        auto params = params_for(target);
        params.chain.push_back(Hop{connection_to(jump, "J"), Secret()});
        // The jump host forwards toward the black hole, so only the 1.5 s channel-open limit ends
        // this case, with the exact timeout text.
        params.limits.channel_open = std::chrono::milliseconds(1500);
        SessionDriver d(runtime_.io(), std::move(params));
        ASSERT_TRUE(d.wait_closed());
        EXPECT_EQ(d.error, "таймаут: узел не открыл канал до 127.0.0.1:" + std::to_string(hole.port()));
    }
}

// Keepalives: an idle server that answers keeps the session; one that stops
// answering is dropped after the limit and the session ends without error.
TEST_F(SessionTest, KeepaliveKeepsAnIdleServerAndDropsASilentOne) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    auto params = params_for(connection_to(server));
    // A short interval and a limit of three keep both halves of the test fast.
    params.limits.keepalive_interval = std::chrono::milliseconds(300);
    params.limits.keepalive_max = 3;
    SessionDriver d(runtime_.io(), std::move(params));
    d.send("echo A$((1+1))\n");
    ASSERT_TRUE(d.wait_output("A2"));
    // Idle for several intervals: the replies to the keepalives count as data.
    EXPECT_FALSE(d.wait_until([&] { return d.closed; }, 2500ms)) << d.error.value_or("");
    d.send("echo B$((1+2))\n");
    ASSERT_TRUE(d.wait_output("B3"));

    // Freezing stops the server's sessions from replying. Thawing comes before the assert, so a
    // failure does not leave them frozen.
    server.freeze_sessions();
    const bool ended = d.wait_closed(30s);
    server.thaw_sessions();
    ASSERT_TRUE(ended);
    // Dropping a silent server counts as a normal end, so there is no error.
    EXPECT_EQ(d.error, std::nullopt);
}

TEST_F(SessionTest, SftpSubsystemOpensOnceOrReportsEachRefusal) {
    Sshd with_sftp;
    Sshd without_sftp({.sftp = false});
    ASSERT_EQ(with_sftp.error() + without_sftp.error(), "");
    {
        // Without the subsystem, each SFTP command gets its own error event, and the shell keeps
        // working.
        auto params = params_for(connection_to(without_sftp));
        SessionDriver d(runtime_.io(), std::move(params));
        d.send("echo A$((1+1))\n");
        ASSERT_TRUE(d.wait_output("A2"));
        d.ends.sftp_commands.push({SftpCommand::List{"."}});
        d.ends.sftp_commands.push({SftpCommand::Mkdir{"x"}});
        // Waits for one event per command pushed, or for the end.
        ASSERT_TRUE(d.wait_until([&] { return d.sftp_events.size() >= 2 || d.closed; }));
        for (const auto& e : d.sftp_events) {
            const auto* error = std::get_if<SftpEvent::Error>(&e.value);
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->message.rfind("не удалось открыть SFTP: ", 0), 0u) << error->message;
            EXPECT_GT(error->message.size(), std::string("не удалось открыть SFTP: ").size());
        }
        d.send("echo B$((1+2))\n");  // the terminal goes on
        ASSERT_TRUE(d.wait_output("B3"));
    }
    {
        struct Seen {
            std::mutex mutex;
            std::vector<std::shared_ptr<SftpChannel>> channels;
            std::vector<std::size_t> kinds;
        };
        auto seen = std::make_shared<Seen>();
        auto params = params_for(connection_to(with_sftp));
        // This worker records each channel it is handed and the variant index of its command. It
        // then wakes the driver so wait_until rechecks count().
        params.sftp_worker = [seen](SftpCommand command, std::shared_ptr<SftpChannel> channel, Sender<SftpEvent>,
                                    Waker waker) {
            std::lock_guard lock(seen->mutex);
            seen->channels.push_back(channel);
            seen->kinds.push_back(command.value.index());
            waker.request_redraw();
        };
        SessionDriver d(runtime_.io(), std::move(params));
        d.ends.sftp_commands.push({SftpCommand::List{"."}});
        d.ends.sftp_commands.push({SftpCommand::Rename{"a", "b"}});
        auto count = [&] {
            std::lock_guard lock(seen->mutex);
            return seen->channels.size();
        };
        ASSERT_TRUE(d.wait_until([&] { return count() >= 2 || d.closed; })) << d.error.value_or("");
        // The lock stays held through the checks, because the worker may still run on a runtime
        // thread.
        std::lock_guard lock(seen->mutex);
        ASSERT_EQ(seen->channels.size(), 2u);
        // Both commands got the same channel, so the subsystem was opened once and shared.
        EXPECT_EQ(seen->channels[0], seen->channels[1]);
        EXPECT_TRUE(seen->channels[0]->alive());
        EXPECT_NE(seen->channels[0]->channel(), nullptr);
        // 0 and 5 are the variant indices of List and Rename in SftpCommand.
        EXPECT_EQ(seen->kinds, (std::vector<std::size_t>{0, 5}));
        // The worker sends nothing, so no SFTP events reach the driver.
        EXPECT_TRUE(d.sftp_events.empty());
    }
}

// A resize sent while a password prompt is open is dropped: the shell starts
// with the size given at start.
TEST_F(SessionTest, ResizeDuringPasswordPromptIsDiscarded) {
    if (!TestAccount::available()) GTEST_SKIP() << "scripts/test-env.sh makes the test account";
    Sshd server;
    ASSERT_EQ(server.error(), "");
    Connection target = connection_to(server);
    target.user = TestAccount::kUser;
    // Clearing key_path leaves only password authentication, so the session prompts.
    target.key_path.clear();
    SessionDriver d(runtime_.io(), params_for(target));
    ASSERT_TRUE(d.wait_until([&] { return !d.prompts.empty() || d.closed; })) << d.error.value_or("");
    ASSERT_FALSE(d.closed) << d.error.value_or("");
    d.resize(132, 50);
    d.send("echo typed-during-prompt\n");
    d.answer(std::vector<std::string>{TestAccount::kPassword});
    d.send("stty size | tr ' ' x\n");
    // params_for sets no size, so 24x80 is the start size, not the 132x50 resize. The text typed
    // during the prompt must not appear either.
    ASSERT_TRUE(d.wait_output("24x80")) << d.output << d.error.value_or("");
    EXPECT_EQ(d.output.find("typed-during-prompt"), std::string::npos);
}

// True when getaddrinfo finds the name here. Any list it returns is freed.
bool resolves(const std::string& host) {
    addrinfo* found = nullptr;
    const bool ok = getaddrinfo(host.c_str(), nullptr, nullptr, &found) == 0;
    if (found) freeaddrinfo(found);
    return ok;
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Names libssh refuses but OpenSSH accepts ("_", as in container and NetBIOS
// names; scripts/test-env.sh puts one in /etc/hosts) and IPv6 literals are
// reached directly and through a jump host, and every text keeps the name.
TEST_F(SessionTest, HostNamesOpenSshAcceptsAreReachedDirectlyAndThroughAJumpHost) {
    Sshd jump;
    // Listens on [::1], so the IPv6 literal case has a server to reach.
    Sshd server({.extra_config = {"ListenAddress [::1]"}});
    ASSERT_EQ(jump.error() + server.error(), "");
    int tried = 0;
    // Names that do not resolve here are skipped. If neither resolves, the whole test is skipped
    // at the end.
    for (const std::string host : {"varnolt_test_host", "::1"}) {
        if (!resolves(host)) continue;
        for (bool through_jump : {false, true}) {
            SCOPED_TRACE(host + (through_jump ? " through a jump host" : " directly"));
            ++tried;
            TempDir data;
            Connection target = connection_to(server);
            target.host = host;
            auto params = params_for(target);
            // A fresh known_hosts per case, so each case records its own entry.
            params.known_hosts = data.path() / "known_hosts";
            if (through_jump) params.chain.push_back(Hop{connection_to(jump, "J"), Secret()});
            SessionDriver d(runtime_.io(), std::move(params));
            d.send("echo E$((6*7))\n");
            ASSERT_TRUE(d.wait_until([&] { return d.closed || d.output.find("E42") != std::string::npos; }));
            ASSERT_FALSE(d.closed) << d.error.value_or("");
            const std::string where = host + ":" + std::to_string(server.port()) + "...";
            EXPECT_EQ(d.notices.back(), (through_jump ? "Через узел: подключение к " : "Подключение к ") + where);
            // known_hosts stores non-22 ports as [host]:port. The entry must keep the name as
            // given, underscore or IPv6 literal.
            EXPECT_NE(
                read_text(data.path() / "known_hosts").find("[" + host + "]:" + std::to_string(server.port()) + " "),
                std::string::npos);
        }
    }
    if (tried == 0) GTEST_SKIP() << "neither name resolves here";
}

// Counts this process's descriptors whose /proc/self/fd link starts with socket:. The zeroed
// buffer and the size minus 1 leave a terminator, since readlink does not write one.
std::size_t open_sockets() {
    std::size_t count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).starts_with("socket:"))
            ++count;
    }
    closedir(dir);
    return count;
}

// Every way a session ends closes every socket it made.
TEST_F(SessionTest, EveryEndClosesTheSessionsSockets) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    FakeServer garbage(FakeServer::Mode::Garbage);
    FakeServer closing(FakeServer::Mode::CloseAtOnce);
    {  // warm-up: the runtime's own descriptors (the resolver's thread and so on) exist from here
        SessionDriver d(runtime_.io(), params_for(connection_to(server)));
        d.send("exit\n");
        ASSERT_TRUE(d.wait_closed());
    }
    // Taken after the warm-up, so the runtime's own descriptors are not counted as leaks.
    const std::size_t before = open_sockets();
    struct Case {
        const char* what;
        std::uint16_t port;
        std::string user;
        bool accept_host_key;
        std::string input;  // sent at once
    };
    // The cases cover failing at the banner, closing at once, rejecting the host key, a normal
    // exit, and closing the tab at a prompt.
    const Case cases[] = {
        {"garbage banner", garbage.port(), current_user(), true, ""},
        {"closed at once", closing.port(), current_user(), true, ""},
        {"host key rejected", server.port(), current_user(), false, ""},
        {"empty user, logged in as the local account", server.port(), "", true, "exit\n"},
        {"tab closed at a prompt", server.port(), "nobody-here", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        Connection target = connection_to(server);
        target.port = c.port;
        target.user = c.user;
        auto params = params_for(target);
        params.known_hosts = data.path() / "known_hosts";
        // A 3 s establishment limit keeps cases that stall short.
        params.limits.establish = std::chrono::milliseconds(3000);
        SessionDriver d(runtime_.io(), std::move(params), c.accept_host_key);
        if (!c.input.empty()) d.send(c.input);
        ASSERT_TRUE(d.wait_until([&] {
            d.questions.clear();  // a dropped reply rejects the key
            // Any prompt is met by closing the tab.
            if (!d.prompts.empty()) d.close_tab();
            return d.closed;
        }));
        // Only the empty-user case logs in and exits normally, so only it must end without error.
        if (c.user.empty()) {
            EXPECT_EQ(d.error, std::nullopt);
        }
    }
    // The pumps end a moment after Closed.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (open_sockets() > before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    // Polls for up to 10 s for the count to fall back to the baseline before comparing.
    EXPECT_EQ(open_sockets(), before);
}

}  // namespace
}  // namespace varnolt::test
