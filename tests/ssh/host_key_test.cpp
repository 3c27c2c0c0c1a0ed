// The host-key check's verdicts and texts, with a stand-in for the hop (the
// same paths against a real server are in auth_sshd_test.cpp).
#include "ssh/host_key.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <sstream>

namespace varnolt::ssh {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEdA = "AAAAC3NzaC1lZDI1NTE5AAAAIOVbBrC8EjU6RvQQFZlMOEoPWj20wAOq+xCgshkNlKcF";
constexpr const char* kEdB = "AAAAC3NzaC1lZDI1NTE5AAAAIEMrH01Gg6S5EvKyCvVzRdZzWAAHntkha2EbqweT0r2/";
constexpr const char* kFingerprintA = "SHA256:lV5o7ybD/af4IBzSvB0ik+yxn2W1Se+P96B68mcZW9w";

// Runs every retry and off-thread call inline and at once. It records notices and host-key
// questions, and answers each question with reply. Credential prompts always fail, so only the
// host-key path can make progress.
class FakeHop : public HopContext {
public:
    ssh_session session() override { return nullptr; }
    const Connection& connection() override { return conn; }
    asio::awaitable<int> again(std::function<int()> call) override { co_return call(); }
    asio::awaitable<int> again_off_thread(const std::function<int()>& call, const std::function<void()>&) override {
        co_return call();
    }
    asio::awaitable<bool> off_thread(const std::function<void()>& work, const std::function<void()>&) override {
        work();
        co_return true;
    }
    Error library_error() override { return Error("ошибка SSH"); }
    void notice(std::string text) override { notices.push_back(std::move(text)); }
    asio::awaitable<bool> ask_host_key(HostKeyQuestionData q) override {
        questions.push_back(std::move(q));
        co_return reply;
    }
    asio::awaitable<Result<std::vector<Secret>>> ask(AuthPromptData) override { co_return Error("ввод отменён"); }

    Connection conn;
    bool reply = false;
    std::vector<std::string> notices;
    std::vector<HostKeyQuestionData> questions;
};

class HostKeyCheck : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name make the directory unique per run and per test. remove_all clears
        // anything left by an earlier run.
        dir_ = fs::temp_directory_path() / ("varnolt-hk-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / "known_hosts";
        hop_.conn.host = "example";
        hop_.conn.port = 22;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs check_host_key to completion on a private io_context. If the coroutine throws, result
    // keeps its "not run" error, so the test still sees a failure.
    Status check(const char* key_b64, bool certificate = false) {
        PresentedKey presented{parse_public_key(key_b64).value(), certificate};
        asio::io_context io;
        Status result = Error("not run");
        asio::co_spawn(io, check_host_key(hop_, path_, presented), [&](std::exception_ptr e, Status st) {
            if (!e) result = std::move(st);
        });
        io.run();
        return result;
    }
    std::string content() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Replaces the whole file with text. Nothing is appended.
    void write(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }

    fs::path dir_, path_;
    FakeHop hop_;
};

TEST_F(HostKeyCheck, UnknownKeyAskedAcceptedAndThenKnown) {
    hop_.reply = true;
    ASSERT_TRUE(check(kEdA).ok());
    ASSERT_EQ(hop_.questions.size(), 1u);
    EXPECT_EQ(hop_.questions[0].host, "example");
    EXPECT_EQ(hop_.questions[0].port, 22);
    EXPECT_EQ(hop_.questions[0].key_type, "ssh-ed25519");
    EXPECT_EQ(hop_.questions[0].fingerprint, kFingerprintA);
    EXPECT_TRUE(hop_.notices.empty());
    // A port-22 entry is stored as the bare host name. Port 2222 below is stored as [example]:2222
    // on a separate line.
    EXPECT_EQ(content(), std::string("\nexample ssh-ed25519 ") + kEdA + "\n");

    ASSERT_TRUE(check(kEdA).ok());
    EXPECT_EQ(hop_.questions.size(), 1u);  // known now: no second question
    EXPECT_TRUE(hop_.notices.empty());

    hop_.conn.port = 2222;  // another port is another entry
    ASSERT_TRUE(check(kEdA).ok());
    // The same key for the same host on another port is unknown again, so one more question is
    // asked.
    EXPECT_EQ(hop_.questions.size(), 2u);
    EXPECT_EQ(content(), std::string("\nexample ssh-ed25519 ") + kEdA + "\n[example]:2222 ssh-ed25519 " + kEdA + "\n");
}

TEST_F(HostKeyCheck, RejectedOrDroppedQuestion) {
    hop_.reply = false;  // a dropped reply reaches us as false too
    EXPECT_FALSE(check(kEdA).ok());
    EXPECT_EQ(hop_.notices, std::vector<std::string>{"Ключ хоста не принят, подключение отменено"});
    // A refused key creates no known_hosts file at all.
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(HostKeyCheck, ChangedKeyIsRefusedWithTheLine) {
    // The file holds the same host with a different ed25519 key. The verdict is a refusal without
    // any question, and the notice quotes the library's reason text.
    write("# comment\n\nexample ssh-ed25519 " + std::string(kEdB) + "\n");
    EXPECT_FALSE(check(kEdA).ok());
    EXPECT_TRUE(hop_.questions.empty());
    EXPECT_EQ(hop_.notices, std::vector<std::string>{"ВНИМАНИЕ: ключ хоста example не совпадает с known_hosts (The "
                                                     "server key changed at line 2). Подключение отклонено."});
}

TEST_F(HostKeyCheck, OtherTypeIsRefusedWithTypeAndFingerprint) {
    hop_.conn.port = 2200;
    // A key of another type under [example]:2200 makes the ed25519 key a refusal, not a question.
    // The notice names the presented type and its fingerprint.
    write(
        "[example]:2200 ecdsa-sha2-nistp256 "
        "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBLdqfbsE4EvGyDIWWI+GfPkLrdH/zhWV6+gbQebhBZVAYPSzrO8R52kT"
        "Khcewo1+tJsBHrSJ4V00q/XDTmcITC0=\n");
    EXPECT_FALSE(check(kEdA).ok());
    EXPECT_TRUE(hop_.questions.empty());
    EXPECT_EQ(
        hop_.notices,
        std::vector<std::string>{
            "ВНИМАНИЕ: для example:2200 в known_hosts уже есть ключи другого типа, а сервер предъявил ssh-ed25519 " +
            std::string(kFingerprintA) +
            ". Подключение отклонено. Если ключ сменён намеренно, проверь отпечаток другим путём и удали строку "
            "хоста из файла known_hosts рядом с программой."});
}

TEST_F(HostKeyCheck, CertificateIsRefusedBeforeTheLookup) {
    hop_.reply = true;
    // Even with reply true, a certificate is refused without any question being asked.
    EXPECT_FALSE(check(kEdA, true).ok());
    EXPECT_TRUE(hop_.questions.empty());
    EXPECT_EQ(hop_.notices, std::vector<std::string>{"Сертификаты хоста не поддерживаются"});
}

TEST_F(HostKeyCheck, FailedAppendStillAcceptsOnce) {
    // The parent directory does not exist. The key is still accepted for this connection, and a
    // single notice reports the failed write.
    path_ = dir_ / "missing" / "known_hosts";  // cannot be read nor created
    hop_.reply = true;
    EXPECT_TRUE(check(kEdA).ok());
    ASSERT_EQ(hop_.notices.size(), 1u);
    EXPECT_TRUE(hop_.notices[0].starts_with("Не удалось записать known_hosts: ")) << hop_.notices[0];
}

TEST_F(HostKeyCheck, InvalidUtf8IsAChangedVerdict) {
    write("junk \xff\xfe line\nexample ssh-ed25519 " + std::string(kEdA) + "\n");
    EXPECT_FALSE(check(kEdA).ok());
    EXPECT_EQ(hop_.notices, std::vector<std::string>{"ВНИМАНИЕ: ключ хоста example не совпадает с known_hosts "
                                                     "(known_hosts: строка 1 не является текстом UTF-8). "
                                                     "Подключение отклонено."});
}

}  // namespace
}  // namespace varnolt::ssh
