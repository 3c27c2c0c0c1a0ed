// Drives the real program from outside, as a window manager would: finds a
// top-level window by title, reads pixels, asks the window to close.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varnolt::testing {

struct Launched {
    pid_t pid = -1;
    int stderr_fd = -1;
};

// Starts `exe` with extra environment entries ("NAME=value").
Launched launch(const std::string& exe, const std::vector<std::string>& env);
// Waits for the process; the exit status, or nullopt on timeout (then it is killed).
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout);
std::string read_all(int fd);

// A window's pixels as 0xRRGGBB, row by row.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned> rgb;
    unsigned at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// An X server of the test's own (Xvfb on a display number it picks, with a
// screen large enough for a window at twice its size), for what must not
// reach the other tests sharing the suite's display, such as the screen's
// DPI. Stopped when destroyed.
class PrivateXServer {
public:
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

class X11Driver {
public:
    // The display named by DISPLAY, or `display` when given.
    explicit X11Driver(const char* display = nullptr);
    ~X11Driver();
    bool ok() const { return display_ != nullptr; }
    // A mapped window of process `pid` titled exactly `title`, waiting up to
    // `timeout`. Tests run side by side on one display, so the pid matters.
    std::optional<unsigned long> find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
    // Sends WM_DELETE_WINDOW, as the close button of a window manager does.
    void request_close(unsigned long window);
    // RGB of one pixel of the window, if it can be read.
    std::optional<unsigned> pixel(unsigned long window, int x, int y);
    // The whole window, if it can be read.
    std::optional<Image> capture(unsigned long window);
    // The screen's resource database (what `xrdb` loads), read by programs
    // as they start: "Xft.dpi: 192" makes GLFW report a content scale of 2.
    void set_resources(const std::string& text);

private:
    void* display_ = nullptr;
};

}  // namespace varnolt::testing
