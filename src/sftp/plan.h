// The work list of a Download or an Upload, made before any byte moves.
//
// A plan is a list of groups in the order they run: each group is a folder
// the transfer makes (or, for the items chosen at the top, no folder at all)
// followed by the files that go into it. A file keeps only its name; its
// paths are its group's folder joined with the name. So what a plan holds
// grows with the names listed, not with how deep they lie: 3,000 files
// under two folders whose names take 32,000 bytes each cost their names,
// not 3,000 paths of 64 KB. Everything a plan holds, and the folder listing
// read while it is made, counts against a byte bound.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sftp/client.h"
#include "ssh/session.h"

namespace varnolt::sftp {

struct WorkerOptions;

// Set when the user cancels a transfer; read by its worker, and by its
// local walk on the disk threads.
using CancelFlag = std::atomic<bool>;

struct PlanFile {
    // The name in the group's folder; the whole path in a group without a
    // folder. An empty remote name is the local name as text (uploads), an
    // empty local name the remote name as a local name (downloads).
    std::string remote;
    std::filesystem::path local;
    std::uint64_t size = 0;
};

struct PlanGroup {
    bool make = false;  // a folder step: remote/local name the folder, made first
    std::string remote;
    std::filesystem::path local;
    std::size_t begin = 0, end = 0;  // its files in Plan::files
};

struct Plan {
    std::vector<PlanGroup> groups;
    std::vector<PlanFile> files;
    std::uint32_t skipped_names = 0;    // names that cannot be local names (downloads)
    std::uint32_t skipped_links = 0;    // links inside a folder walk
    std::uint32_t skipped_special = 0;  // sockets, pipes, devices inside a folder walk
    std::size_t bytes = 0;              // what the plan holds

    std::uint64_t total() const;
    static std::string remote_path(const PlanGroup& group, const PlanFile& file);
    static std::filesystem::path local_path(const PlanGroup& group, const PlanFile& file);
    // "; пропущено ...: n" for each kind of skipped entry, in a fixed order.
    std::string skipped_text() const;
};

// The error of a tree whose plan would hold more than `limit` bytes.
Error plan_too_large(std::size_t limit);

// Plans a download: the local names are chosen here (free names in the
// destination, sanitized names inside folders), links and special files
// inside folders are skipped. The destination must exist. Planning stops
// with kCancelled once `cancelled` is true.
asio::awaitable<Result<Plan>> plan_download(Client& client, const SftpCommand::Download& command,
                                            const WorkerOptions& options, const CancelFlag& cancelled);

// Plans an upload by walking the local folders; links and special files
// inside them are skipped.
Result<Plan> plan_upload(const SftpCommand::Upload& command, const WorkerOptions& options, const CancelFlag& cancelled);

}  // namespace varnolt::sftp
