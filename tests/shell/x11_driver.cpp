/*
 * Starts the program under test and drives its windows through Xlib for the shell tests. launch
 * spawns the executable with a merged environment and its stderr on a pipe; read_all drains that
 * pipe until end of file, and wait_exit polls for the exit status and kills the child on timeout.
 * PrivateXServer runs an Xvfb that reports its display number through descriptor 3. X11Driver
 * opens a display, retrying while the server resets, finds a viewable window by title and
 * _NET_WM_PID, reads its pixels, sends WM_DELETE_WINDOW and replaces the root's RESOURCE_MANAGER
 * property. The Xlib error handler it installs is process-wide and ignores every error.
 */
#include "x11_driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <thread>

// launch copies this table entry by entry, and PrivateXServer hands it to Xvfb unchanged.
extern char** environ;

namespace varnolt::testing {

Launched launch(const std::string& exe, const std::vector<std::string>& env) {
    // The given entries replace inherited ones of the same name.
    auto name_of = [](const std::string& e) { return e.substr(0, e.find('=') + 1); };
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // An inherited entry is dropped when any given entry has the same name; the given entries
        // are appended afterwards, so each one is kept, including repeats.
        for (const auto& mine : env) replaced = replaced || name_of(mine) == name_of(entry);
        if (!replaced) all.push_back(entry);
    }
    for (const auto& e : env) all.push_back(e);
    std::vector<char*> envp;
    // envp points into the strings of all, which must stay alive and unchanged until posix_spawn
    // returns.
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    int fds[2];
    // If the pipe cannot be made, both fields keep their -1 defaults.
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The descriptor that dup2 creates does not inherit O_CLOEXEC, so the child's stderr survives
    // exec while both original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
    std::string path = exe;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    // When the spawn fails, pid is -1 but the read end is still returned; with the write end
    // closed below, read_all on it ends at once with an empty string.
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    return {pid, fds[0]};
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A signal maps to 128 plus its number, as shells report it; a child killed by SIGKILL (9)
        // gives 137.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// Blocks until every writer has closed the pipe or a read fails, then closes fd, so the caller
// must not use fd again.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

namespace {
// Windows come and go while we look; their errors are expected.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }
}  // namespace

PrivateXServer::PrivateXServer() {
    // Xvfb picks a free display number and writes it to the pipe.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Descriptor 3 in the child matches "-displayfd 3" in argv; Xvfb writes the number there
    // followed by a newline.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"),   const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                    const_cast<char*>("-screen"), const_cast<char*>("0"),          const_cast<char*>("2600x1700x24"),
                    const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),      nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    std::string number;
    char c;
    while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
    // A server whose number was never read is still stopped here, as long as it was spawned.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

X11Driver::X11Driver(const char* display) {
    // Every Display in the process shares this handler, so failed requests made on vanished
    // windows return normally instead of exiting.
    XSetErrorHandler(ignore_x_error);
    // An X server resets when its last client leaves, and refuses new ones
    // for a moment while it does: tests that follow each other meet that.
    for (int tries = 0; !display_ && tries < 50; ++tries) {
        display_ = XOpenDisplay(display);
        if (!display_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
X11Driver::~X11Driver() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::optional<unsigned long> X11Driver::find_window(pid_t pid, const std::string& title,
                                                    std::chrono::milliseconds timeout) {
    auto* d = static_cast<Display*>(display_);
    const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    auto pid_of = [&](Window w) -> long {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        long out = -1;
        // The call asks for one 32-bit CARDINAL; Xlib hands back format-32 data as an array of
        // long, so it is read as a long.
        if (XGetWindowProperty(d, w, net_wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                Success &&
            data && n == 1 && format == 32)
            out = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return out;
    };
    const auto end = std::chrono::steady_clock::now() + timeout;
    // std::function lets the lambda call itself. The search is depth-first from the root, and a
    // non-matching window's children are still searched, so a client window reparented under a
    // frame is found.
    std::function<std::optional<Window>(Window)> search = [&](Window w) -> std::optional<Window> {
        char* name = nullptr;
        if (XFetchName(d, w, &name) && name) {
            // Short-circuiting skips the _NET_WM_PID round trip unless the title already matches.
            const bool match = title == name && pid_of(w) == pid;
            XFree(name);
            XWindowAttributes attrs;
            if (match && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) return w;
        }
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        // A window that vanished mid-search fails here; that branch simply yields nothing.
        if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
        std::optional<Window> found;
        for (unsigned i = 0; i < n && !found; ++i) found = search(children[i]);
        if (children) XFree(children);
        return found;
    };
    while (std::chrono::steady_clock::now() < end) {
        if (auto w = search(DefaultRootWindow(d))) return *w;
        // The whole tree is rescanned every 2 ms. With a zero timeout the loop body never runs and
        // the result is nullopt.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::nullopt;
}

void X11Driver::request_close(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes straight to the client that created the window.
    // XFlush sends it now, since nothing else here flushes the output buffer.
    XSendEvent(d, window, False, NoEventMask, &ev);
    XFlush(d);
}

std::optional<unsigned> X11Driver::pixel(unsigned long window, int x, int y) {
    auto* d = static_cast<Display*>(display_);
    // A 1x1 image at (x, y). Coordinates outside the window make XGetImage fail, which gives
    // nullopt.
    XImage* img = XGetImage(d, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    // Only the low 24 bits are kept, which drops any padding byte of a 32-bit pixel.
    return static_cast<unsigned>(p & 0xffffff);
}

std::optional<Image> X11Driver::capture(unsigned long window) {
    auto* d = static_cast<Display*>(display_);
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, window, &attrs) || attrs.width <= 0 || attrs.height <= 0) return std::nullopt;
    XImage* img = XGetImage(d, window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
    if (!img) return std::nullopt;
    Image out;
    out.width = attrs.width;
    out.height = attrs.height;
    // Pixels are row-major, as Image::at reads them: with width 3, pixel (1, 2) is at index 2 * 3
    // + 1 = 7.
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            out.rgb[static_cast<std::size_t>(y) * out.width + x] = static_cast<unsigned>(XGetPixel(img, x, y) & 0xffffff);
    XDestroyImage(img);
    return out;
}

void X11Driver::set_resources(const std::string& text) {
    auto* d = static_cast<Display*>(display_);
    // The whole property is replaced with text as 8-bit STRING data. XSync waits until the server
    // has applied it, so a program launched right after reads the new value.
    XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(d, False);
}

}  // namespace varnolt::testing
