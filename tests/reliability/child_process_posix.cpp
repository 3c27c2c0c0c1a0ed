/*
 * Runs the child on POSIX: posix_spawn starts /proc/self/exe with a pipe's write end as its
 * standard output, and the parent keeps the read end. Once waitpid has reaped the child, Impl
 * keeps its code. After that, kill signals nothing and wait returns the kept code, so a reused pid
 * is never hit.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "child_process.h"

extern char** environ;

namespace varnolt::test {

struct ChildProcess::Impl {
    pid_t pid = -1;
    int out = -1;  // read end of the child's standard output
    bool reaped = false;
    int code = 0;
};

std::optional<ChildProcess> ChildProcess::start(const std::vector<std::string>& args, std::string& error) {
    int fds[2];
    // Both ends are close-on-exec, so the child gets only the copy placed on its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);  // dup2 clears close-on-exec
    std::string self = "/proc/self/exe";
    std::vector<char*> argv{self.data()};
    // posix_spawn takes non-const char*, so argv points into this copy, which outlives the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent closed its write end just above, so read() sees end of file once the child's copy
    // is gone.
    if (rc != 0) {
        ::close(fds[0]);
        error = std::strerror(rc);
        return std::nullopt;
    }
    ChildProcess child;
    child.impl_ = new Impl{pid, fds[0]};
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}

ChildProcess::~ChildProcess() {
    if (!impl_) return;
    if (!impl_->reaped) {
        kill();
        wait();
    }
    ::close(impl_->out);
    delete impl_;
}

std::optional<char> ChildProcess::read_byte() {
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(impl_->out, &c, 1);
        if (n == 1) return c;
        // A return of 0 is end of file; it gives nullopt, as any other error does.
        if (n < 0 && errno == EINTR) continue;
        return std::nullopt;
    }
}

void ChildProcess::kill() {
    if (!impl_->reaped) ::kill(impl_->pid, SIGKILL);
}

int ChildProcess::wait() {
    if (impl_->reaped) return impl_->code;
    int status = 0;
    while (::waitpid(impl_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    impl_->reaped = true;
    // Signals map as shells show them: SIGKILL (9) gives 128 + 9 = 137, which is kKilledExit.
    impl_->code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return impl_->code;
}

void tell_parent(char c) {
    while (::write(STDOUT_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace varnolt::test
