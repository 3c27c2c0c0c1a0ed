// One SSH connection of one tab: a task on the runtime that reaches the
// target (directly or through jump hosts), checks host keys, authenticates,
// opens a pseudo-terminal with the shell and relays bytes until either side
// ends. It talks to the GUI only through the four queues start_session()
// returns; after every event it queues it asks the GUI for a redraw.
#pragma once

#include <asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/queue.h"
#include "base/secret.h"
#include "base/waker.h"
#include "config/connections.h"
#include "ssh/auth_prompt.h"

namespace varnolt {

// ---- Messages between the GUI and the session -------------------------------

struct SessionCommand {
    // Bytes for the remote shell (keys, pastes, terminal replies).
    struct Input {
        std::string bytes;
    };
    // The terminal grid size.
    struct Resize {
        std::uint16_t columns = 0;
        std::uint16_t rows = 0;
    };
    // The reply to the pending AuthPrompt, one text per field in field
    // order; std::nullopt when the user cancelled.
    struct Answers {
        std::optional<std::vector<Secret>> answers;
    };
    std::variant<Input, Resize, Answers> value;
};

// An unknown server key, without the reply path.
struct HostKeyQuestionData {
    std::string host;
    std::uint16_t port = 22;
    std::string key_type;
    std::string fingerprint;  // "SHA256:..."
};

struct SessionEvent {
    // Shell channel data (normal and extended), unchanged, one per message.
    struct Output {
        std::string bytes;
    };
    // A progress, warning or skip line for the terminal.
    struct Notice {
        std::string text;
    };
    struct AuthPrompt {
        std::string title;
        std::vector<PromptField> fields;
    };
    // The GUI sends true (accept) or false through `reply`; dropping it
    // rejects the key.
    struct HostKeyQuestion {
        std::string host;
        std::uint16_t port = 22;
        std::string key_type;
        std::string fingerprint;
        OneShotSender<bool> reply;
    };
    // Always the last event: std::nullopt after a normal end, otherwise the
    // full error chain.
    struct Closed {
        std::optional<std::string> error;
    };
    // The port forwards that run, once they have started (for the tab's tooltip).
    struct Forwards {
        std::vector<std::string> running;
    };
    std::variant<Output, Notice, AuthPrompt, HostKeyQuestion, Closed, Forwards> value;
};

// ---- SFTP messages (the worker that serves them comes with the SFTP panel) --

struct RemoteEntry {
    std::string name;
    std::optional<std::uint32_t> mtime;        // seconds since 1970-01-01 UTC
    std::optional<std::uint32_t> permissions;  // POSIX mode with file-type bits
    std::uint64_t size = 0;
    bool is_dir = false;
    bool is_link = false;
};

struct SftpCommand {
    struct List {
        std::string path;
    };
    struct DownloadItem {
        std::string remote_path;
        bool is_dir = false;
    };
    // A transfer's id comes from sftp::next_transfer_id() when the sender
    // wants to follow or cancel it; 0 lets the worker take one.
    struct Download {
        std::vector<DownloadItem> items;
        std::filesystem::path destination;
        std::uint64_t id = 0;
    };
    struct Upload {
        std::vector<std::filesystem::path> local_paths;
        std::string remote_dir;
        std::uint64_t id = 0;
    };
    struct DeleteItem {
        std::string remote_path;
        bool recursive = false;
    };
    struct Delete {
        std::vector<DeleteItem> items;
    };
    struct Mkdir {
        std::string path;
    };
    struct Rename {
        std::string from;
        std::string to;
    };
    // Stops the transfer with this id at its next request, if it still runs.
    struct Cancel {
        std::uint64_t id = 0;
    };
    std::variant<List, Download, Upload, Delete, Mkdir, Rename, Cancel> value;
};

struct SftpEvent {
    struct Listing {
        std::string path;
        std::vector<RemoteEntry> entries;
        // Whether an upload replaces a file there whole (the server renames
        // over it); otherwise the old file is truncated and written.
        bool replaces_whole = true;
    };
    struct Error {
        std::string message;
    };
    struct Progress {
        std::uint64_t id = 0;
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        std::string label;
    };
    struct TransferDone {
        std::uint64_t id = 0;
        bool ok = false;
        std::string message;  // success message or error text
    };
    struct Refresh {};
    std::variant<Listing, Error, Progress, TransferDone, Refresh> value;
};

// ---- Start parameters ---------------------------------------------------------

// One element of a resolved chain: a jump host (or the target) with its
// decrypted saved password (empty when none). Wiped when released.
struct Hop {
    Connection connection;
    Secret password;
};

// The fixed limits of a session; tests shorten them.
struct SessionLimits {
    std::chrono::milliseconds tcp_connect{10'000};
    std::chrono::milliseconds channel_open{15'000};
    std::chrono::milliseconds establish{180'000};
    std::chrono::milliseconds keepalive_interval{30'000};
    int keepalive_max = 3;
};

class SftpChannel;  // hop.h

// Starts one SFTP worker for `command` over the session's open "sftp"
// channel. Runs on the session's strand; may co_spawn on channel.executor().
using SftpWorkerStart = std::function<void(SftpCommand command, std::shared_ptr<SftpChannel> channel,
                                           Sender<SftpEvent> events, Waker waker)>;

struct SessionParams {
    Connection target;
    Secret target_password;
    std::vector<Hop> chain;  // jump hosts, the one reached over TCP first
    std::uint16_t columns = 80;
    std::uint16_t rows = 24;
    bool use_agent = true;
    bool scan_ssh_dir = true;
    Waker waker;
    std::filesystem::path known_hosts;  // DataDir / "known_hosts"
    // The profile folder whose ".ssh" is scanned; the platform's when unset.
    std::optional<std::filesystem::path> profile_dir;
    SessionLimits limits;
    SftpWorkerStart sftp_worker;  // none: commands are dropped once the channel is open
};

// The GUI ends of the four queues; the Tab keeps them. Dropping `commands`
// ends the session.
struct SessionEnds {
    Sender<SessionCommand> commands;
    Receiver<SessionEvent> events;
    Sender<SftpCommand> sftp_commands;
    Receiver<SftpEvent> sftp_events;
};

// Spawns the session task on its own strand of `io`. Never blocks, never
// fails: every failure arrives as the Closed event.
SessionEnds start_session(asio::io_context& io, SessionParams params);

}  // namespace varnolt
