// User certificates: a key file with "<key>-cert.pub" beside it logs in to
// an sshd that trusts the certificate's CA (and not the key itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "session_driver.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// A CA, a user key and certificates of it made by ssh-keygen -s.
struct Certified {
    TempDir dir;
    fs::path ca, key;
    std::string error;
    Certified() {
        ca = dir.path() / "ca";
        key = dir.path() / "id_user";
        std::string out;
        if (run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test-ca", "-f", ca.string()}, &out) != 0 ||
            run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "certified", "-f", key.string()}, &out) != 0)
            error = out;
    }
    // Signs the user key for `principal` into <key>-cert.pub.
    bool sign(const std::string& principal) {
        std::string out;
        const bool ok = run({"ssh-keygen", "-q", "-s", ca.string(), "-I", "varnolt-test", "-n", principal, "-V",
                             "-5m:+1h", key.string() + ".pub"},
                            &out) == 0;
        if (!ok) error = out;
        return ok;
    }
};

TEST(UserCertificate, KeyWithCertificateLogsInWhereOnlyTheCaIsTrusted) {
    Certified c;
    ASSERT_EQ(c.error, "");
    // authorized_keys holds only the fixture's other key: the user key alone is refused.
    Sshd server({.extra_config = {"TrustedUserCAKeys " + c.ca.string() + ".pub"}});
    ASSERT_EQ(server.error(), "");
    TempDir data;
    TestRuntime runtime;
    auto params_with_key = [&] {
        SessionParams p;
        p.target.name = "t";
        p.target.host = "127.0.0.1";
        p.target.port = server.port();
        p.target.user = current_user();
        p.target.key_path = c.key.string();
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data.path() / "known_hosts";
        return p;
    };
    const std::string cert = c.key.string() + "-cert.pub";
    struct Case {
        const char* what;
        std::string principal;  // empty: no certificate file
        bool logs_in;
        std::string notice;  // a notice that must appear
    };
    const Case cases[] = {
        {"certificate for this user", current_user(), true, ""},
        {"certificate for another user", "someone-else", false, "Сертификат " + cert + " не принят сервером"},
        {"no certificate", "", false, "Ключ " + c.key.string() + " не принят сервером"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove(cert);
        if (!k.principal.empty()) {
            ASSERT_TRUE(c.sign(k.principal)) << c.error;
        }
        SessionDriver d(runtime.io(), params_with_key());
        d.send("echo in-$((6*7))\n");
        ASSERT_TRUE(d.wait_until([&] { return d.closed || d.output.find("in-42") != std::string::npos || !d.prompts.empty(); }));
        EXPECT_EQ(d.output.find("in-42") != std::string::npos, k.logs_in) << d.error.value_or("");
        if (!k.notice.empty()) {
            bool seen = false;
            for (const auto& n : d.notices) seen = seen || n == k.notice;
            EXPECT_TRUE(seen) << k.notice;
        }
        d.close_tab();
        d.wait_closed();
    }
    // A file that is no certificate is a notice; the key itself is still tried.
    std::ofstream(cert) << "not a certificate\n";
    SessionDriver d(runtime.io(), params_with_key());
    ASSERT_TRUE(d.wait_until([&] { return d.closed || !d.prompts.empty(); }));
    bool seen = false;
    for (const auto& n : d.notices) seen = seen || n.starts_with("Сертификат " + cert + ": ");
    EXPECT_TRUE(seen);
    d.close_tab();
    d.wait_closed();
}

}  // namespace
}  // namespace varnolt::test
