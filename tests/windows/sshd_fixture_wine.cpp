// tests/ssh/sshd_fixture.h for the Windows test programs under Wine: the
// same OpenSSH servers on 127.0.0.1, started as the Linux fixture starts
// them. Wine starts a Unix program when CreateProcess is given one (Z: is
// the Unix root), but hands back no process handle to wait on: each Unix
// command therefore runs through /bin/sh, which writes its exit status into
// a file that is polled. Paths are given to the test in their Windows form
// (Z:\tmp\...) and turned back into Unix ones in every command line and
// configuration line sent to the Unix side.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "sshd_fixture.h"

namespace varnolt::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

[[maybe_unused]] const bool kWinsock = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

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

// Where the temporary folders go: $VARNOLT_WINE_TMP (a Unix folder that
// scripts/windows-test.sh makes, and clears of stray servers afterwards),
// else /tmp.
std::string unix_tmp_root() {
    const char* set = std::getenv("VARNOLT_WINE_TMP");
    return set && *set ? set : "/tmp";
}

fs::path windows_of(const std::string& unix_path) {
    std::string p = "Z:" + unix_path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

// Every "Z:\..." in `text` in its Unix form (up to a space, a quote or the end).
std::string unix_text(std::string text) {
    for (std::size_t at = 0; (at = text.find(":\\", at)) != std::string::npos;) {
        if (at == 0 || (text[at - 1] != 'Z' && text[at - 1] != 'z')) {
            at += 2;
            continue;
        }
        std::size_t end = at + 1;
        while (end < text.size() && text[end] != ' ' && text[end] != '\'' && text[end] != '"' && text[end] != '\n') {
            if (text[end] == '\\') text[end] = '/';
            ++end;
        }
        text.erase(at - 1, 2);
        at = end - 2;
    }
    return text;
}

std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The folder for the shell scripts and their results, made once.
const fs::path& script_dir() {
    static TempDir dir;
    return dir.path();
}

// Runs `script` with /bin/sh on the Unix side; its exit status, or -1 when
// it could not start or did not end within `limit`. Its standard output and
// error go to `output` when given.
int unix_shell(const std::string& script, std::string* output = nullptr, std::chrono::seconds limit = 60s) {
    static std::atomic<int> counter{0};
    const std::string name = "run-" + std::to_string(counter++);
    const fs::path dir = script_dir();
    const std::string udir = unix_text(dir.string());
    write_text(dir / (name + ".sh"), "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nexport PATH\n(\n" +
                                         script + "\n) </dev/null >" + udir + "/" + name + ".out 2>&1\necho $? >" + udir +
                                         "/" + name + ".tmp && mv " + udir + "/" + name + ".tmp " + udir + "/" + name +
                                         ".status\n");
    std::string command = "Z:\\bin\\sh " + udir + "/" + name + ".sh";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    // Handles of a Unix process are not real ones (nothing to wait on).
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    const fs::path status = dir / (name + ".status");
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        std::error_code ec;
        if (fs::exists(status, ec)) {
            if (output) *output = read_text(dir / (name + ".out"));
            const int code = std::atoi(read_text(status).c_str());
            fs::remove(status, ec);
            fs::remove(dir / (name + ".out"), ec);
            fs::remove(dir / (name + ".sh"), ec);
            return code;
        }
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

bool port_answers(std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    closesocket(s);
    return ok;
}

pid_t parent_of(const std::string& pid) {
    std::string line = read_text(windows_of("/proc/" + pid + "/stat"));
    auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream rest(line.substr(close_paren + 2));
    char state;
    long ppid = -1;
    rest >> state >> ppid;
    return static_cast<pid_t>(ppid);
}

std::string pid_list(const std::vector<pid_t>& pids) {
    std::string list;
    for (pid_t p : pids) list += " " + std::to_string(p);
    return list;
}

}  // namespace

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "varnolt-ssh-%08x", static_cast<unsigned>(random()));
        const fs::path p = windows_of(unix_tmp_root() + "/" + name);
        std::error_code ec;
        if (fs::create_directory(p, ec)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("no temporary folder under " + unix_tmp_root());
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

int run(const std::vector<std::string>& argv, std::string* output) {
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + quoted(unix_text(a));
    return unix_shell(line, output);
}

std::string current_user() {
    static const std::string user = [] {
        std::string out;
        unix_shell("id -un", &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out.empty() ? std::string("root") : out;
    }();
    return user;
}

bool TestAccount::available() { return unix_shell(std::string("id ") + kUser) == 0; }

std::uint16_t free_port() {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    closesocket(s);
    return ntohs(addr.sin_port);
}

const ClientKeys& ClientKeys::get() {
    static TempDir dir;
    static ClientKeys keys = [] {
        ClientKeys k;
        k.ed25519 = dir.path() / "id_ed25519";
        run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "varnolt-test", "-f", k.ed25519.string()});
        k.ed25519_pub = read_text(k.ed25519.string() + ".pub");
        while (!k.ed25519_pub.empty() && (k.ed25519_pub.back() == '\n' || k.ed25519_pub.back() == '\r'))
            k.ed25519_pub.pop_back();
        return k;
    }();
    return keys;
}

Sshd::Sshd(SshdOptions options) {
    const fs::path d = dir_.path();
    const std::string ud = unix_text(d.string());
    std::string config;
    for (const auto& type : options.host_key_types) {
        const fs::path key = d / ("ssh_host_" + type + "_key");
        std::string out;
        if (run({"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "", "-f", key.string()}, &out) != 0) {
            error_ = "ssh-keygen " + type + ": " + out;
            return;
        }
        config += "HostKey " + unix_text(key.string()) + "\n";
    }
    std::string authorized;
    if (options.authorized_keys.empty()) options.authorized_keys.push_back(ClientKeys::get().ed25519_pub);
    for (const auto& line : options.authorized_keys) authorized += line + "\n";
    write_text(d / "authorized_keys", authorized);

    // sshd keeps the first value of a keyword: the test's own lines go first.
    for (const auto& line : options.extra_config) config += unix_text(line) + "\n";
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
        // As in the Linux fixture: no minute's wait on a lock a killed
        // shell's pyenv rehash left behind.
        "SetEnv PYENV_REHASH_TIMEOUT=0\n"
        "AuthorizedKeysFile " + ud + "/authorized_keys\n";
    if (options.sftp) config += "Subsystem sftp internal-sftp\n";

    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_port();
        write_text(d / "sshd_config", "Port " + std::to_string(port_) + "\n" + config);
        std::error_code ec;
        fs::remove(d / "sshd.pid", ec);
        // In a session of its own, so nothing of the test's reaches it; the
        // shell that starts it ends at once and leaves its pid behind.
        unix_shell("mkdir -p /run/sshd; setsid /usr/sbin/sshd -D -e -f " + ud + "/sshd_config </dev/null >>" + ud +
                   "/sshd.log 2>&1 & echo $! >" + ud + "/sshd.pid");
        pid_ = static_cast<pid_t>(std::atoi(read_text(d / "sshd.pid").c_str()));
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
            if (port_answers(port_)) {
                error_.clear();
                return;
            }
            if (!fs::exists(windows_of("/proc/" + std::to_string(pid_)), ec)) break;  // it ended
            std::this_thread::sleep_for(20ms);
        }
        if (pid_ > 0) unix_shell("kill -KILL " + std::to_string(pid_));
        pid_ = -1;
        error_ = "sshd did not start: " + read_text(d / "sshd.log");
    }
}

std::vector<pid_t> Sshd::descendants() const {
    std::vector<pid_t> all;
    if (pid_ <= 0) return all;
    std::vector<std::pair<pid_t, pid_t>> table;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(windows_of("/proc"), ec)) {
        const std::string name = e.path().filename().string();
        char* end;
        const long p = std::strtol(name.c_str(), &end, 10);
        if (*end || p <= 0) continue;
        table.emplace_back(static_cast<pid_t>(p), parent_of(name));
    }
    std::vector<pid_t> frontier{pid_};
    while (!frontier.empty()) {
        const pid_t parent = frontier.back();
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
    if (auto pids = descendants(); !pids.empty()) unix_shell("kill -STOP" + pid_list(pids));
}

void Sshd::thaw_sessions() {
    if (auto pids = descendants(); !pids.empty()) unix_shell("kill -CONT" + pid_list(pids));
}

std::string Sshd::host_key_pub(const std::string& type) const {
    std::string text = read_text(dir_.path() / ("ssh_host_" + type + "_key.pub"));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string Sshd::log() const { return read_text(dir_.path() / "sshd.log"); }

Sshd::~Sshd() {
    if (pid_ <= 0) return;
    const std::string children = pid_list(descendants());
    std::string script = "kill -TERM " + std::to_string(pid_);
    if (!children.empty()) script += "; kill -CONT" + children + "; kill -KILL" + children;
    // Waits for the listener to go, as the Linux fixture's waitpid does.
    script += "; i=0; while [ -d /proc/" + std::to_string(pid_) + " ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done";
    unix_shell(script + "; true");
}

}  // namespace varnolt::test
