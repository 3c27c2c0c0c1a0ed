// Operating-system services. One implementation per OS: platform_linux.cpp
// (built and tested here) and platform_windows.cpp (built only on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace varnolt::platform {

// Full path of the running executable.
std::optional<std::filesystem::path> executable_path();

// The user's roaming application-data folder joined with "varnolt".
// Linux: $XDG_CONFIG_HOME/varnolt, else ~/.config/varnolt.
std::optional<std::filesystem::path> roaming_data_folder();

// The user's profile (home) folder.
std::optional<std::filesystem::path> profile_folder();

// The user's downloads folder.
std::optional<std::filesystem::path> downloads_folder();

std::uint32_t process_id();

// Whether a file can be created in `dir`: creates (or truncates)
// ".varnolt-write-test-<pid>" for writing, deletes it (a failed delete is
// ignored), then closes it.
bool directory_is_writable(const std::filesystem::path& dir);

// A time (seconds since 1970-01-01 UTC) in the local time zone; none when
// the system cannot convert it.
std::optional<std::tm> local_time(std::int64_t seconds);

// Compares two paths component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Shows `folder` in the system's file manager (xdg-open here, Explorer on
// Windows) with the folder's absolute path as its only argument. Started
// without a shell and not waited for; a failure to start it is ignored.
void open_folder(const std::filesystem::path& folder);

// A socket handed to a library that closes it itself on some paths and
// leaves it open on others (libssh with SSH_OPTIONS_FD). Its number alone
// cannot say whether it is still ours, since the system reuses numbers, so
// its identity is kept beside it.
class HandedSocket {
public:
    explicit HandedSocket(std::intptr_t socket);
    ~HandedSocket();  // forgets the identity; never closes the socket
    HandedSocket(const HandedSocket&) = delete;
    HandedSocket& operator=(const HandedSocket&) = delete;

    std::intptr_t get() const { return socket_; }
    // Makes the socket non-blocking again if it is still the same socket.
    void set_non_blocking();
    // Closes the socket if it is still open as the same socket. Call it only
    // while nothing else may close or open sockets on its behalf (the
    // library is done with it).
    void close_if_open();

private:
    std::intptr_t socket_;
    std::uint64_t id_[2] = {0, 0};  // the system's identity of the socket
    bool known_ = false;
};

// What a local stream socket holds: bytes received and not read yet, bytes
// sent that the peer has not read (none where the system cannot tell), and
// the size of its send buffer (0 when unknown).
struct SocketQueues {
    std::size_t unread = 0;
    std::optional<std::size_t> unsent;
    std::size_t send_buffer = 0;
};
SocketQueues socket_queues(std::intptr_t socket);

// Two connected stream sockets: a socketpair here; on Windows, which has
// none, two TCP sockets on 127.0.0.1 checked to be each other's peer.
// `family` and `protocol` describe them for a generic socket type.
struct StreamPair {
    std::intptr_t first = -1, second = -1;
    int family = 0, protocol = 0;
};
Result<StreamPair> stream_pair();

// The system's null device ("/dev/null", "NUL" on Windows), for file
// options of libraries that must read or write nothing.
const char* null_device();

// An environment variable's value as UTF-8 text (Windows keeps the
// environment in UTF-16; its narrow copy is in the ANSI code page). None
// when unset.
std::optional<std::string> environment_text(const char* name);

}  // namespace varnolt::platform
