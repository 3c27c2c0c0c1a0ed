// OpenSSH servers for the tests: each Sshd runs /usr/sbin/sshd on 127.0.0.1
// with a free port and its own configuration, host keys and authorized_keys
// in a temporary folder, and stops it when destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace varnolt::test {

// A temporary folder removed with everything in it when destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a command without a shell; returns its exit status (-1 when it could
// not start). Output goes to `output` when given, else is discarded.
int run(const std::vector<std::string>& argv, std::string* output = nullptr);

// Key pairs made once per test process with ssh-keygen.
struct ClientKeys {
    std::filesystem::path ed25519;  // private key file (no passphrase)
    std::string ed25519_pub;        // "ssh-ed25519 AAAA... comment"
    static const ClientKeys& get();
};

// The name of the account the tests run as.
std::string current_user();

// The account made by scripts/test-env.sh for password logins, and its
// password. available() is false when the account is missing.
struct TestAccount {
    static constexpr const char* kUser = "varnolt-test";
    static constexpr const char* kPassword = "varnolt-test-password";
    static bool available();
};

struct SshdOptions {
    std::vector<std::string> host_key_types{"ed25519"};  // ssh-keygen -t values
    std::vector<std::string> authorized_keys;            // public key lines; the client ed25519 key when empty
    bool sftp = true;                                    // Subsystem sftp internal-sftp
    std::vector<std::string> extra_config;               // lines before the defaults (sshd keeps the first value)
};

class Sshd {
public:
    explicit Sshd(SshdOptions options = {});
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    // Empty when the server is up; otherwise why it is not.
    const std::string& error() const { return error_; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // The public host key line ("ssh-ed25519 AAAA...") of a configured type.
    std::string host_key_pub(const std::string& type) const;
    // sshd's own log (its -e output) so far.
    std::string log() const;

    // Freezes (SIGSTOP) or resumes (SIGCONT) the processes serving
    // connections (the listener's descendants); the listener stays up.
    void freeze_sessions();
    void thaw_sessions();

private:
    std::vector<pid_t> descendants() const;

    TempDir dir_;
    std::string error_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
std::uint16_t free_port();

}  // namespace varnolt::test
