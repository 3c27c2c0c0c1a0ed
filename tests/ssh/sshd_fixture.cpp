/*
 * Starts and stops real OpenSSH servers for the tests, plus the helpers they need. Sshd writes
 * host keys, authorized_keys and sshd_config into its own TempDir, forks /usr/sbin/sshd in the
 * foreground and polls the port until it answers, retrying on a new port up to five times; error_
 * holds the reason when every attempt fails. Session processes are found by walking /proc parent
 * links down from the listener, and freeze_sessions, thaw_sessions and the destructor all rely on
 * that walk. run executes commands such as ssh-keygen without a shell, and ClientKeys makes a
 * single client key pair per process.
 */
#include "sshd_fixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace varnolt::test {
namespace fs = std::filesystem;

// mkdtemp rewrites the XXXXXX in place, so the name is edited through data() before it is stored.
// Failure throws, because none of the fixture can work without the folder.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "varnolt-ssh-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// Errors are collected rather than thrown, since a destructor must not throw; a folder that cannot
// be removed is left behind.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int run(const std::vector<std::string>& argv, std::string* output) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    // In the child, stdin comes from /dev/null so a command that asks for input sees end of file.
    // stdout and stderr share the pipe, and a failed exec exits with 127.
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent must close its own write end, or read would never see end of file. All output is
    // read before waitpid, so a child writing more than the pipe holds cannot block forever.
    close(pipefd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) *output = out;
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

bool port_answers(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A stat line reads "pid (comm) state ppid ...", and comm may contain spaces or ')'. Searching for
// the last ')' and skipping ") " reaches the state field; for example "42 (a b) S 7" gives 7. A
// vanished process gives an empty line and -1.
pid_t parent_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

}  // namespace

std::string current_user() {
    if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
    return "root";
}

bool TestAccount::available() { return getpwnam(kUser) != nullptr; }

// Binding to port 0 lets the kernel choose a port. It is released on close, so another process can
// take it before sshd binds, which is why the constructor retries.
std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Both statics are built on the first call, the folder first, so the key files stay in place until
// the process exits.
const ClientKeys& ClientKeys::get() {
    static TempDir dir;
    static ClientKeys keys = [] {
        ClientKeys k;
        k.ed25519 = dir.path() / "id_ed25519";
        run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "varnolt-test", "-f", k.ed25519.string()});
        k.ed25519_pub = read_text(k.ed25519.string() + ".pub");
        // The trailing newline is stripped so the line can be written into authorized_keys with a
        // newline of its own.
        while (!k.ed25519_pub.empty() && (k.ed25519_pub.back() == '\n' || k.ed25519_pub.back() == '\r'))
            k.ed25519_pub.pop_back();
        return k;
    }();
    return keys;
}

Sshd::Sshd(SshdOptions options) {
    std::error_code ec;
    // The error is swallowed, for example when not running as root; sshd then reports the problem
    // in its log.
    fs::create_directories("/run/sshd", ec);  // privilege separation folder (test-env.sh makes it in CI)

    const fs::path d = dir_.path();
    std::string config;
    for (const auto& type : options.host_key_types) {
        const fs::path key = d / ("ssh_host_" + type + "_key");
        std::string out;
        // On failure the constructor returns with error_ set and pid_ still -1, so the destructor
        // does nothing.
        if (run({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", key.string()}, &out) != 0) {
            error_ = "ssh-keygen " + type + ": " + out;
            return;
        }
        config += "HostKey " + key.string() + "\n";
    }
    std::string authorized;
    if (options.authorized_keys.empty()) options.authorized_keys.push_back(ClientKeys::get().ed25519_pub);
    for (const auto& line : options.authorized_keys) authorized += line + "\n";
    write_text(d / "authorized_keys", authorized);
    fs::permissions(d / "authorized_keys", fs::perms::owner_read | fs::perms::owner_write);

    // sshd keeps the first value of a keyword: the test's own lines go first.
    for (const auto& line : options.extra_config) config += line + "\n";
    config +=
        "ListenAddress 127.0.0.1\n"
        "PidFile none\n"
        "StrictModes no\n"
        "UsePAM no\n"
        "PermitRootLogin yes\n"
        "PubkeyAuthentication yes\n"
        "PasswordAuthentication yes\n"
        "KbdInteractiveAuthentication no\n"
        "LogLevel VERBOSE\n"
        // The account's shell start-up files run for every session and
        // subsystem; pyenv's rehash there waits up to a minute on a lock that
        // a shell killed during its start-up (as tests do) leaves behind.
        "SetEnv PYENV_REHASH_TIMEOUT=0\n"
        "AuthorizedKeysFile " + (d / "authorized_keys").string() + "\n";
    if (options.sftp) config += "Subsystem sftp internal-sftp\n";

    // Each attempt takes a fresh port and rewrites the config with the Port line first. If the
    // port is taken before sshd binds, sshd exits; the loop notices the exit and tries again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        write_text(d / "sshd_config", "Port " + std::to_string(port_) + "\n" + config);
        const fs::path log = d / "sshd.log";
        pid_ = fork();
        // -D keeps sshd in the foreground so pid_ is the listener itself, and -e sends its log to
        // stderr, which is the log file. setpgid puts sshd in its own process group.
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            int logfd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(null, 0);
            dup2(logfd, 1);
            dup2(logfd, 2);
            setpgid(0, 0);
            const std::string cfg = (d / "sshd_config").string();
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", cfg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Each attempt gets 20 seconds, polled every 20 ms. An sshd that has already exited is
        // reaped by waitpid, which ends the attempt early.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool exited = false;
        while (std::chrono::steady_clock::now() < until) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited = true;
                break;
            }
            if (port_answers(port_)) {
                error_.clear();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // An sshd that is still running but never answered is killed and reaped before the next
        // attempt.
        if (!exited) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        // The log is opened with O_APPEND at the same path on every attempt, so error_ carries the
        // output of all attempts so far.
        error_ = "sshd did not start: " + read_text(log);
    }
}

// Takes one snapshot of every pid and its parent, then walks it depth-first from pid_. Processes
// started after the snapshot are missed, and /proc entries that are not numbers are skipped by the
// *end check.
std::vector<pid_t> Sshd::descendants() const {
    std::vector<pid_t> all;
    if (pid_ <= 0) return all;
    DIR* proc = opendir("/proc");
    if (!proc) return all;
    std::vector<std::pair<pid_t, pid_t>> table;
    while (dirent* e = readdir(proc)) {
        char* end;
        long p = std::strtol(e->d_name, &end, 10);
        if (*end || p <= 0) continue;
        table.emplace_back(static_cast<pid_t>(p), parent_of(static_cast<pid_t>(p)));
    }
    closedir(proc);
    std::vector<pid_t> frontier{pid_};
    while (!frontier.empty()) {
        pid_t parent = frontier.back();
        frontier.pop_back();
        for (auto [p, pp] : table)
            if (pp == parent) {
                all.push_back(p);
                frontier.push_back(p);
            }
    }
    return all;
}

void Sshd::freeze_sessions() {
    for (pid_t p : descendants()) kill(p, SIGSTOP);
}

void Sshd::thaw_sessions() {
    for (pid_t p : descendants()) kill(p, SIGCONT);
}

// ssh-keygen ran with an empty comment, so the trailing space and newline are both trimmed.
std::string Sshd::host_key_pub(const std::string& type) const {
    std::string text = read_text(dir_.path() / ("ssh_host_" + type + "_key.pub"));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string Sshd::log() const { return read_text(dir_.path() / "sshd.log"); }

// The children are listed before SIGTERM, because once the listener exits they are reparented and
// no longer lie under pid_. Only the listener is reaped here.
Sshd::~Sshd() {
    if (pid_ <= 0) return;
    auto children = descendants();
    kill(pid_, SIGTERM);
    for (pid_t p : children) {
        kill(p, SIGCONT);
        kill(p, SIGKILL);
    }
    waitpid(pid_, nullptr, 0);
}

}  // namespace varnolt::test
