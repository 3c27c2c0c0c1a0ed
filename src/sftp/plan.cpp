/*
 * Builds the complete list of folders and files to transfer before any data moves, for downloads
 * by reading remote folders and for uploads by walking local ones. Both walks pop folders off a
 * stack and push each as a new group. While its listing is processed, that group is the last one,
 * so add_file extends it and each group's files stay contiguous in Plan::files. A running byte
 * estimate of everything held is checked after each addition against options.max_plan_bytes. The
 * download then asks for the sizes of the top-level files with a bounded pipeline of stat
 * requests.
 */
#include "sftp/plan.h"

#include <deque>
#include <set>

#include "base/file.h"
#include "sftp/local_file.h"
#include "sftp/names.h"
#include "sftp/walk.h"
#include "sftp/worker.h"

namespace varnolt::sftp {
namespace {

namespace fs = std::filesystem;

// Attributes of selected files are asked for this many at a time.
constexpr std::size_t kStatWindow = 64;

// An estimate, not an exact allocation: the struct size plus the string lengths, with the local
// part counted in native characters.
std::size_t file_bytes(const PlanFile& f) { return sizeof(PlanFile) + f.remote.size() + f.local.native().size(); }
std::size_t folder_bytes(const std::string& remote, const fs::path& local) {
    return sizeof(PlanGroup) + remote.size() + local.native().size();
}

// Exact multiples of 2^20 are shown in megabytes, anything else in kilobytes rounded up. Example:
// 3145728 gives "3 МБ" and 1500 gives (1500 + 1023) >> 10 = 2 kilobytes.
std::string limit_text(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " МБ";
    return std::to_string((bytes + 1023) >> 10) + " КБ";
}

// What a walk found that is not a file or a folder to copy.
enum class Kind { File, Folder, Link, Special };

Kind remote_kind(const Attrs& a) {
    if (!a.permissions) return Kind::File;  // the server does not say: a file
    switch (*a.permissions & kTypeMask) {
        case kTypeDir:
            return Kind::Folder;
        case kTypeLink:
            return Kind::Link;
        case kTypeRegular:
            return Kind::File;
        default:
            return Kind::Special;
    }
}

// The group files of the top-level items go into: the last one when it has
// no folder, else a new one.
PlanGroup& top_group(Plan& plan) {
    // A top group has begin and end both at the current file count, so it starts out empty.
    // Consecutive top-level files share one group until a folder group comes between them.
    if (plan.groups.empty() || plan.groups.back().make) {
        plan.groups.push_back({false, {}, {}, plan.files.size(), plan.files.size()});
        plan.bytes += sizeof(PlanGroup);
    }
    return plan.groups.back();
}

void add_file(Plan& plan, PlanFile file) {
    plan.bytes += file_bytes(file);
    plan.files.push_back(std::move(file));
    // Requires at least one group, because it extends the last group to cover the new file.
    plan.groups.back().end = plan.files.size();
}

}  // namespace

std::uint64_t Plan::total() const {
    std::uint64_t total = 0;
    for (const PlanFile& f : files) total += f.size;
    return total;
}

// In a folder group an empty remote name means the local file name as UTF-8 text. Outside a folder
// group the stored text is already the full path.
std::string Plan::remote_path(const PlanGroup& group, const PlanFile& file) {
    if (!group.make) return file.remote;
    return join_remote(group.remote, file.remote.empty() ? local_name_text(file.local) : file.remote);
}

fs::path Plan::local_path(const PlanGroup& group, const PlanFile& file) {
    if (!group.make) return file.local;
    return group.local / (file.local.empty() ? sftp::local_path(file.remote) : file.local);
}

std::string Plan::skipped_text() const {
    std::string text;
    if (skipped_names > 0) text += "; пропущено элементов с недопустимыми именами: " + std::to_string(skipped_names);
    if (skipped_links > 0) text += "; пропущено ссылок: " + std::to_string(skipped_links);
    if (skipped_special > 0) text += "; пропущено особых файлов: " + std::to_string(skipped_special);
    return text;
}

Error plan_too_large(std::size_t limit) {
    return Error("дерево папок слишком велико (план больше " + limit_text(limit) + ")");
}

asio::awaitable<Result<Plan>> plan_download(Client& c, const SftpCommand::Download& command,
                                            const WorkerOptions& options, const CancelFlag& cancelled) {
    const std::size_t limit = options.max_plan_bytes;
    Plan plan;
    std::set<std::string> top_taken;  // names chosen in the destination
    std::vector<std::size_t> top_files;
    for (const SftpCommand::DownloadItem& item : command.items) {
        // An unusable name among the chosen items fails the whole plan, while one inside a folder
        // is only counted as skipped.
        const std::optional<std::string> safe = sanitize_local_name(last_component(item.remote_path));
        if (!safe) co_return Error("недопустимое имя на сервере: " + item.remote_path);
        const std::string name = free_local_name(command.destination, *safe, top_taken);
        if (!item.is_dir) {
            top_group(plan);
            top_files.push_back(plan.files.size());
            // A top-level file keeps its full local path because its group has no folder. Its size
            // stays 0 until the stat pass below.
            add_file(plan, {item.remote_path, command.destination / local_path(name), 0});
            if (plan.bytes > limit) co_return plan_too_large(limit);
            continue;
        }
        // The folder chosen is followed even when it is a link; links inside
        // it are not (a link to a folder would fetch what lies elsewhere, or
        // loop, and a link's READ fails).
        std::vector<std::pair<std::string, fs::path>> stack{{item.remote_path, command.destination / local_path(name)}};
        plan.bytes += folder_bytes(stack.back().first, stack.back().second);
        while (!stack.empty()) {
            auto [remote, local] = std::move(stack.back());
            stack.pop_back();
            plan.groups.push_back({true, std::move(remote), std::move(local), plan.files.size(), plan.files.size()});
            // The reference stays valid through the inner loop, because only the stack grows there
            // and groups are added only at the top of the outer loop.
            const PlanGroup& group = plan.groups.back();
            bool over = false;
            Result<std::vector<NameEntry>> entries =
                co_await read_folder(c, group.remote, limit > plan.bytes ? limit - plan.bytes : 0, &over);
            if (cancelled) co_return Error(kCancelled);
            if (!entries) co_return over ? plan_too_large(limit) : entries.error().wrap("открытие " + group.remote);
            std::size_t listing = 0;
            for (const NameEntry& e : *entries) listing += entry_bytes(e);
            // Inside a folder this transfer makes, nothing is on disk yet.
            std::set<std::string> taken;
            for (NameEntry& e : *entries) {
                const Kind kind = remote_kind(e.attrs);
                if (kind == Kind::Link || kind == Kind::Special) {
                    ++(kind == Kind::Link ? plan.skipped_links : plan.skipped_special);
                    continue;
                }
                const std::optional<std::string> safe_name = sanitize_local_name(e.name);
                if (!safe_name) {
                    ++plan.skipped_names;
                    continue;
                }
                if (group.remote.size() + 1 + e.name.size() > kMaxRemotePath) co_return Error(kPathTooLong);
                // Files, pending folders and groups together are held to kMaxListing.
                if (plan.files.size() + stack.size() + plan.groups.size() >= kMaxListing)
                    co_return Error(kTooManyEntries);
                // false skips the disk lookup, since a folder this transfer makes has nothing in
                // it yet.
                std::string local_name = free_local_name(group.local, *safe_name, taken, false);
                if (kind == Kind::Folder) {
                    stack.emplace_back(join_remote(group.remote, e.name), group.local / local_path(local_name));
                    plan.bytes += folder_bytes(stack.back().first, stack.back().second);
                } else {
                    PlanFile f{std::move(e.name), {}, e.attrs.size.value_or(0)};
                    // The local name is stored only when sanitizing or numbering changed it;
                    // otherwise Plan::local_path rebuilds it from the remote name, which saves
                    // holding it twice.
                    if (local_name != f.remote) f.local = local_path(local_name);
                    add_file(plan, std::move(f));
                }
                if (plan.bytes + listing > limit) co_return plan_too_large(limit);
            }
        }
    }
    // Sizes of the selected files (a selected link is followed to its file);
    // one the server will not give counts 0 (opening it then reports why).
    std::deque<std::pair<std::size_t, Request>> inflight;
    std::size_t next = 0;
    // Up to kStatWindow requests are in flight at once, and replies are awaited in the order sent.
    // A reply that does not convert to attributes leaves the size at 0. Cancellation is checked
    // only after every reply has come.
    while (next < top_files.size() || !inflight.empty()) {
        while (next < top_files.size() && inflight.size() < kStatWindow) {
            const std::size_t i = top_files[next++];
            inflight.emplace_back(i, c.stat_request(plan.files[i].remote));
        }
        auto [i, request] = std::move(inflight.front());
        inflight.pop_front();
        co_await c.wait(request);
        if (Result<Attrs> a = Client::as_attrs(request->reply)) plan.files[i].size = a->size.value_or(0);
    }
    if (cancelled) co_return Error(kCancelled);
    co_return plan;
}

Result<Plan> plan_upload(const SftpCommand::Upload& command, const WorkerOptions& options,
                         const CancelFlag& cancelled) {
    const std::size_t limit = options.max_plan_bytes;
    Plan plan;
    for (fs::path path : command.local_paths) {
        // A path ending in a separator, such as C:\dir\, has no file name and is replaced by its
        // parent unless that parent is the path itself.
        if (!path.has_filename() && path.has_parent_path() && path.parent_path() != path) path = path.parent_path();
        // A path that still has no file name uses display_path(path) as its remote name.
        const std::string name = path.has_filename() ? local_name_text(path.filename()) : display_path(path);
        const std::string remote = join_remote(command.remote_dir, name);
        std::error_code ec;
        // The item chosen is followed when it is a link.
        const fs::file_status st = fs::status(system_path(path), ec);
        if (ec) return Error(ec.message()).wrap("открытие " + display_path(path));
        if (fs::is_regular_file(st)) {
            // A size that cannot be read counts as 0 instead of failing the plan.
            const std::uintmax_t size = fs::file_size(system_path(path), ec);
            top_group(plan);
            add_file(plan, {remote, path, ec ? 0 : static_cast<std::uint64_t>(size)});
            if (plan.bytes > limit) return plan_too_large(limit);
            continue;
        }
        // A device or a pipe would never end (or never start).
        if (!fs::is_directory(st)) return Error("это не файл и не папка").wrap("открытие " + display_path(path));
        std::vector<std::pair<fs::path, std::string>> stack{{path, remote}};
        plan.bytes += folder_bytes(remote, path);
        while (!stack.empty()) {
            // Cancellation is checked once per folder, not per entry.
            if (cancelled) return Error(kCancelled);
            auto [local, remote_folder] = std::move(stack.back());
            stack.pop_back();
            plan.groups.push_back(
                {true, std::move(remote_folder), std::move(local), plan.files.size(), plan.files.size()});
            const PlanGroup& group = plan.groups.back();
            fs::directory_iterator it(system_path(group.local), ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                // symlink_status does not follow links, so a link inside a folder is counted and
                // skipped instead of walked.
                const fs::file_status entry = it->symlink_status(ec);
                if (ec) break;
                if (fs::is_symlink(entry)) {
                    ++plan.skipped_links;
                } else if (fs::is_directory(entry)) {
                    stack.emplace_back(group.local / it->path().filename(),
                                       join_remote(group.remote, local_name_text(it->path().filename())));
                    plan.bytes += folder_bytes(stack.back().second, stack.back().first);
                } else if (fs::is_regular_file(entry)) {
                    const std::uintmax_t size = it->file_size(ec);
                    // Only the file name is stored and the remote name is left empty, so
                    // Plan::remote_path derives the remote name from it.
                    add_file(plan, {{}, it->path().filename(), ec ? 0 : static_cast<std::uint64_t>(size)});
                    ec.clear();
                } else {
                    ++plan.skipped_special;
                }
                if (plan.bytes > limit) return plan_too_large(limit);
            }
            // Any error from opening or iterating a folder fails the whole plan, naming that
            // folder.
            if (ec) return Error(ec.message()).wrap("открытие " + display_path(group.local));
        }
    }
    return plan;
}

}  // namespace varnolt::sftp
