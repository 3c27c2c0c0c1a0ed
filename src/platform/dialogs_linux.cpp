// zenity, started directly (no shell, so no path or title is ever parsed as
// a command); its exit status tells a choice from a cancel.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

extern char** environ;

namespace varnolt::platform {

namespace {

// Runs argv, returns its standard output when it exits with status 0.
std::optional<std::string> run_capture(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return std::nullopt;
    return out;
}

// A separator no path can contain: zenity prints absolute paths, and a
// file name cannot hold a "/".
constexpr const char* kSeparator = "//";

std::vector<std::filesystem::path> run_dialog(const FileDialog& d, bool folders, bool multiple) {
    std::vector<std::string> args{"zenity", "--file-selection"};
    if (folders) args.push_back("--directory");
    if (multiple) {
        args.push_back("--multiple");
        args.push_back(std::string("--separator=") + kSeparator);
    }
    if (!d.title.empty()) args.push_back("--title=" + d.title);
    // A trailing slash makes zenity open the folder instead of selecting it.
    if (d.start_folder) args.push_back("--filename=" + (*d.start_folder / "").string());
    for (const FileFilter& f : d.filters) {
        std::string spec = f.name + " |";
        for (const std::string& e : f.extensions) spec += " *." + e;
        args.push_back("--file-filter=" + spec);
    }
    std::optional<std::string> out = run_capture(args);
    if (!out) return {};
    while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
    std::vector<std::filesystem::path> chosen;
    std::string_view rest(*out);
    while (!rest.empty()) {
        const std::size_t at = multiple ? rest.find(kSeparator) : std::string_view::npos;
        const std::string_view one = rest.substr(0, at);
        if (!one.empty()) chosen.emplace_back(std::string(one));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + 2);
    }
    return chosen;
}

std::optional<std::filesystem::path> first_of(std::vector<std::filesystem::path> chosen) {
    if (chosen.empty()) return std::nullopt;
    return std::move(chosen.front());
}

}  // namespace

std::optional<std::filesystem::path> open_file_dialog(const FileDialog& d) {
    return first_of(run_dialog(d, false, false));
}
std::optional<std::filesystem::path> pick_folder_dialog(const FileDialog& d) {
    return first_of(run_dialog(d, true, false));
}
std::vector<std::filesystem::path> open_files_dialog(const FileDialog& d) { return run_dialog(d, false, true); }

}  // namespace varnolt::platform
