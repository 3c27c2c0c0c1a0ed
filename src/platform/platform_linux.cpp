/*
 * Answers the operating-system queries on Linux from environment variables, the password database,
 * /proc and the xdg-user-dir helper. profile_folder is the base that roaming_data_folder and
 * downloads_folder fall back to. Child processes are started with fork and exec, never through a
 * shell, and pipes are created close-on-exec so they do not leak into other programs. No state is
 * shared between the functions.
 */
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace varnolt::platform {

namespace {

// An empty value counts as unset, so HOME="" falls through to the password database.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::filesystem::path(v);
}

}  // namespace

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    // Fails where /proc is not mounted; the caller then gets no path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> profile_folder() {
    if (auto home = env_path("HOME")) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return std::filesystem::path(pw->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_folder() {
    // Example: XDG_CONFIG_HOME=/x gives /x/varnolt; unset or relative, with HOME=/home/u, it gives
    // /home/u/.config/varnolt.
    if (auto xdg = env_path("XDG_CONFIG_HOME"); xdg && xdg->is_absolute()) return *xdg / "varnolt";
    if (auto home = profile_folder()) return *home / ".config" / "varnolt";
    return std::nullopt;
}

std::optional<std::filesystem::path> downloads_folder() {
    // xdg-user-dir knows a renamed folder; it is started without a shell.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            // The helper's error messages go to /dev/null rather than our terminal; the read end
            // is closed by exec through O_CLOEXEC.
            int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
            ::execlp("xdg-user-dir", "xdg-user-dir", "DOWNLOAD", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string out;
        char buf[512];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0 && out.size() < PATH_MAX) out.append(buf, n);
        ::close(fds[0]);
        int status = 0;
        // If fork failed, both pipe ends in this process are closed by now, so the read above ends
        // at once and the fallback is used.
        if (pid > 0) ::waitpid(pid, &status, 0);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        // Only a clean exit with an absolute path is trusted; anything else falls back to
        // ~/Downloads.
        if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty() && out[0] == '/')
            return std::filesystem::path(out);
    }
    if (auto home = profile_folder()) return *home / "Downloads";
    return std::nullopt;
}

std::optional<std::string> environment_text(const char* name) {
    const char* v = std::getenv(name);
    // Unlike env_path, a set but empty variable gives an empty string, not none.
    if (!v) return std::nullopt;
    return std::string(v);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool directory_is_writable(const std::filesystem::path& dir) {
    const auto file = dir / (".varnolt-write-test-" + std::to_string(process_id()));
    // The file is unlinked while still open, so it vanishes even if close fails.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::unlink(file.c_str());  // a failed delete is ignored
    ::close(fd);
    return true;
}

void open_folder(const std::filesystem::path& folder) {
    // Absolute, so a folder whose name starts with "-" is not read as an option.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(folder, ec).string();
    if (ec || path.empty()) return;
    // Twice forked: the first child exits at once and is reaped here, so the
    // file manager never becomes a zombie of ours and nobody waits for it.
    // Between fork and exec only async-signal-safe calls (other threads run).
    const pid_t child = ::fork();
    if (child < 0) return;
    // The intermediate child exits 0 even when the inner fork fails, so the caller never learns of
    // it.
    if (child == 0) {
        if (::fork() == 0) {
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, STDIN_FILENO);
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
            }
            ::execlp("xdg-open", "xdg-open", path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(0);
    }
    int status = 0;
    // Retried on EINTR so the intermediate child is always reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// No normalisation or case folding: "a/./b" and "a/b" differ. Example: "/a/b/" against "/a/b"
// matches "/", "a", "b", then only an empty component remains, so the result is true.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (ia->empty() && ib->empty()) continue;
        if (*ia != *ib) return false;
    }
    // A trailing separator yields an empty last component; it does not count.
    auto rest_empty = [](auto it, auto end) {
        for (; it != end; ++it)
            if (!it->empty()) return false;
        return true;
    };
    return rest_empty(ia, a.end()) && rest_empty(ib, b.end());
}

std::optional<std::tm> local_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm out{};
    // localtime_r is used instead of localtime so no shared static buffer is touched; it returns
    // null when the time is out of range.
    if (!localtime_r(&t, &out)) return std::nullopt;
    return out;
}

}  // namespace varnolt::platform
