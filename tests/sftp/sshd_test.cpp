// The SFTP worker behind real sessions to OpenSSH's sshd (its internal sftp,
// or the sftp-server program), and to hostile subsystem programs behind a
// real SSH connection: driven through the session's queues as the frame
// loop drives them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "session_driver.h"
#include "sftp/disk.h"
#include "sftp/worker.h"
#include "sshd_fixture.h"

namespace varnolt::test {
namespace {

namespace fs = std::filesystem;

// Ignoring SIGPIPE during static initialisation, before any test runs, makes a write to a closed
// pipe or socket fail with EPIPE instead of ending the whole test process. That matters, for
// example, once an sftp-server has been killed.
[[maybe_unused]] const bool kIgnoreSigpipe = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Reads the whole file in binary mode, so the bytes can be compared exactly with what was written.
std::string read_local(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates or truncates the file and writes the data as raw bytes. The temporary stream closes, and
// so flushes, at the end of the statement, so the content is on disk before the next line runs.
void write_local(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// The same seed always gives the same bytes, so a transferred copy can be compared byte for byte.
// Different seeds keep each test's files distinct. Each byte is the low 8 bits of one mt19937
// output.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Each test gets fresh temporary folders: one for client data such as known_hosts, one for the
// server's files and one for the local side. The runtime provides the io that the session drivers
// run on.
class SftpSshd : public ::testing::Test {
protected:
    // Builds parameters for a session to the local sshd. It authenticates with the test ed25519
    // key only, with no agent and no scan of the ssh folder. It uses a known_hosts file inside
    // this test's data folder and an SFTP worker built from `options`.
    SessionParams params_for(const Sshd& server, std::string user = current_user(), sftp::WorkerOptions options = {}) {
        SessionParams p;
        p.target.name = "t";
        p.target.host = "127.0.0.1";
        p.target.port = server.port();
        p.target.user = std::move(user);
        p.target.key_path = ClientKeys::get().ed25519.string();
        p.use_agent = false;
        p.scan_ssh_dir = false;
        p.known_hosts = data_.path() / "known_hosts";
        // Short, for the silent server; long enough for a loaded machine.
        options.client.version_limit = std::chrono::milliseconds(8000);
        p.sftp_worker = sftp::make_worker_start(options);
        return p;
    }

    // Sends `command` and waits for the event that ends it (Listing, Error,
    // TransferDone, or Refresh for the rest); returns the events it brought.
    std::vector<SftpEvent> call(SessionDriver& d, SftpCommand command,
                                std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        // Only events appended after this index belong to this command. Events of earlier commands
        // stay out of both the wait and the returned list.
        const std::size_t from = d.sftp_events.size();
        // The kind of command decides which event ends it. A download ends with TransferDone, an
        // upload with a Refresh, and any other command with a Listing or a Refresh. An Error ends
        // any of them.
        const bool transfer = std::holds_alternative<SftpCommand::Download>(command.value) ||
                              std::holds_alternative<SftpCommand::Upload>(command.value);
        const bool upload = std::holds_alternative<SftpCommand::Upload>(command.value);
        d.ends.sftp_commands.push(std::move(command));
        const bool ended = d.wait_until(
            [&] {
                for (std::size_t i = from; i < d.sftp_events.size(); ++i) {
                    const auto& v = d.sftp_events[i].value;
                    if (std::holds_alternative<SftpEvent::Error>(v)) return true;
                    if (transfer && !upload && std::holds_alternative<SftpEvent::TransferDone>(v)) return true;
                    if (!transfer && (std::holds_alternative<SftpEvent::Listing>(v) ||
                                      std::holds_alternative<SftpEvent::Refresh>(v)))
                        return true;
                    if (upload && std::holds_alternative<SftpEvent::Refresh>(v)) return true;
                }
                // A closed session also ends the wait, so a lost connection does not make the test
                // sit out the whole limit. The caller's checks on the returned events then report
                // what went wrong.
                return d.closed;
            },
            limit);
        // `ended` is false only when the limit ran out before any end event arrived or the session
        // closed.
        EXPECT_TRUE(ended) << "no end of the command";
        // Returns a copy of every event since `from`, up to the moment the wait ended, so the
        // caller can look at progress as well as the final event.
        return {d.sftp_events.begin() + static_cast<std::ptrdiff_t>(from), d.sftp_events.end()};
    }

    // Searches from the back, so the latest event of type E wins. Returns nullptr when there is
    // none.
    template <class E>
    static const E* last(const std::vector<SftpEvent>& events) {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (auto* e = std::get_if<E>(&it->value)) return e;
        return nullptr;
    }
    // Returns the last Error's message if there is one, otherwise the message of a failed
    // TransferDone. It returns an empty string for success or when neither event is present, so
    // comparing with "" checks that nothing failed.
    static std::string error_of(const std::vector<SftpEvent>& events) {
        if (auto* e = last<SftpEvent::Error>(events)) return e->message;
        if (auto* t = last<SftpEvent::TransferDone>(events)) return t->ok ? "" : t->message;
        return "";
    }

    TempDir data_;
    TempDir remote_;  // the server's files (the server runs on this machine)
    TempDir local_;
    TestRuntime runtime_;
};

TEST_F(SftpSshd, BrowseDownloadUploadRenameMkdirDeleteWithOpenSsh) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    const fs::path r = remote_.path();
    // The remote tree has a random file of 5 MiB + 3 bytes (not a multiple of any power-of-two
    // block), a small file and an empty file in nested folders, a link to a folder and a dangling
    // link.
    fs::create_directories(r / "tree" / "sub" / "deeper");
    const std::string big = random_bytes(5 * 1024 * 1024 + 3, 1);
    write_local(r / "tree" / "big.bin", big);
    write_local(r / "tree" / "sub" / "small.txt", "small");
    write_local(r / "tree" / "sub" / "deeper" / "empty", "");
    fs::create_symlink(r / "tree" / "sub", r / "link_to_dir");
    fs::create_symlink(r / "gone", r / "broken");
    write_local(r / "report.txt", "remote report");

    SessionDriver d(runtime_.io(), params_for(server));
    // The home folder first, as the panel asks.
    auto events = call(d, {SftpCommand::List{"."}});
    auto* home = last<SftpEvent::Listing>(events);
    ASSERT_NE(home, nullptr) << error_of(events);
    // "." resolves to the home folder of the user running the test, which is the account
    // params_for logs in as.
    EXPECT_EQ(home->path, std::string(getpwuid(geteuid())->pw_dir));

    events = call(d, {SftpCommand::List{r.string()}});
    auto* listing = last<SftpEvent::Listing>(events);
    ASSERT_NE(listing, nullptr) << error_of(events);
    std::map<std::string, RemoteEntry> by_name;
    for (const auto& e : listing->entries) by_name[e.name] = e;
    // Exactly the four entries created above: "." and ".." do not appear in the listing.
    ASSERT_EQ(by_name.size(), 4u);
    EXPECT_TRUE(by_name["tree"].is_dir);
    // A link to a folder reports both is_dir and is_link, so its type comes from the target. A
    // dangling link is a link but not a folder.
    EXPECT_TRUE(by_name["link_to_dir"].is_dir && by_name["link_to_dir"].is_link);
    EXPECT_TRUE(by_name["broken"].is_link && !by_name["broken"].is_dir);
    EXPECT_EQ(by_name["report.txt"].size, 13u);
    EXPECT_TRUE(by_name["report.txt"].mtime.has_value());
    // `permissions` carries the file-type bits too. Masking with 0170000 leaves 0040000, the
    // directory type.
    EXPECT_EQ(*by_name["tree"].permissions & 0170000, 0040000u);

    // Download a file next to an existing one and a whole tree.
    write_local(local_.path() / "report.txt", "local report");
    // Each item pairs a remote path with a folder flag. One file and one whole tree go to the same
    // destination in a single transfer.
    events = call(d, {SftpCommand::Download{{{(r / "report.txt").string(), false}, {(r / "tree").string(), true}},
                                            local_.path()}});
    auto* done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->ok) << done->message;
    EXPECT_EQ(done->message, "сохранено в " + local_.path().string());
    EXPECT_EQ(read_local(local_.path() / "report.txt"), "local report");
    // The existing local "report.txt" keeps its content, and the downloaded one takes the first
    // free numbered name.
    EXPECT_EQ(read_local(local_.path() / "report (1).txt"), "remote report");
    EXPECT_TRUE(read_local(local_.path() / "tree" / "big.bin") == big);
    EXPECT_EQ(read_local(local_.path() / "tree" / "sub" / "small.txt"), "small");
    EXPECT_TRUE(fs::exists(local_.path() / "tree" / "sub" / "deeper" / "empty"));
    auto* progress = last<SftpEvent::Progress>(events);
    ASSERT_NE(progress, nullptr);
    // Progress counts file bytes only: 5 MiB + 3 for big.bin, 13 for report.txt, 5 for small.txt
    // and 0 for empty. At the end the total equals what was done.
    EXPECT_EQ(progress->done, big.size() + 13 + 5);
    EXPECT_EQ(progress->total, progress->done);
    // The label is the first item's name plus the count of the others; two items give one more.
    EXPECT_EQ(progress->label, "report.txt и ещё 1");

    // Upload a tree back under another name.
    const fs::path up = local_.path() / "up";
    fs::create_directories(up / "inner");
    const std::string payload = random_bytes(3 * 1024 * 1024 + 11, 2);
    write_local(up / "inner" / "payload", payload);
    write_local(up / "note.txt", "note");
    fs::create_directories(r / "incoming");
    // Uploading the folder `up` into "incoming" recreates it there as incoming/up, with its
    // subfolder.
    events = call(d, {SftpCommand::Upload{{up}, (r / "incoming").string()}});
    done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->ok) << done->message;
    EXPECT_EQ(done->message, "загружено в " + (r / "incoming").string());
    // Here the Refresh comes after the upload's TransferDone, as the last event of the command.
    EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events.back().value));
    EXPECT_TRUE(read_local(r / "incoming" / "up" / "inner" / "payload") == payload);
    EXPECT_EQ(read_local(r / "incoming" / "up" / "note.txt"), "note");

    // Uploading again overwrites (the panel asked first).
    write_local(up / "note.txt", "new note");
    // The worker does not ask before overwriting, so an existing remote file is replaced.
    events = call(d, {SftpCommand::Upload{{up / "note.txt"}, (r / "incoming" / "up").string()}});
    ASSERT_TRUE(last<SftpEvent::TransferDone>(events)->ok);
    EXPECT_EQ(read_local(r / "incoming" / "up" / "note.txt"), "new note");

    // Mkdir, rename onto an existing name, rename, delete.
    events = call(d, {SftpCommand::Mkdir{(r / "made").string()}});
    EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events.back().value)) << error_of(events);
    EXPECT_TRUE(fs::is_directory(r / "made"));
    // Renaming onto an existing name fails with a message and no Refresh. The existing target file
    // is left in place.
    events = call(d, {SftpCommand::Rename{(r / "made").string(), (r / "report.txt").string()}});
    EXPECT_EQ(error_of(events), (r / "report.txt").string() + " уже существует");
    EXPECT_EQ(last<SftpEvent::Refresh>(events), nullptr);
    events = call(d, {SftpCommand::Rename{(r / "made").string(), (r / "renamed").string()}});
    EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events.back().value)) << error_of(events);
    EXPECT_TRUE(fs::is_directory(r / "renamed"));
    // Folders flagged true are deleted with their contents. The link, flagged false, is removed as
    // a link.
    events = call(d, {SftpCommand::Delete{{{(r / "tree").string(), true},
                                           {(r / "renamed").string(), true},
                                           {(r / "link_to_dir").string(), false}}}});
    EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events.back().value)) << error_of(events);
    EXPECT_FALSE(fs::exists(r / "tree"));
    EXPECT_FALSE(fs::exists(r / "renamed"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(r / "link_to_dir")));
    EXPECT_TRUE(fs::exists(local_.path() / "tree" / "sub"));  // the link was removed, not followed

    // The terminal kept working throughout.
    d.send("echo T$((40+2))\n");
    // Typing "T$((40+2))" echoes back as that text, so "T42" can only come from the shell running
    // it, on the same connection as the SFTP channel.
    EXPECT_TRUE(d.wait_output("T42"));
}

// Four links sit inside the tree: to a folder, to a file, a dangling one, and one a level deeper.
// All four are skipped and counted, while the regular files come through.
TEST_F(SftpSshd, LinksInsideADownloadedFolderAreSkippedAndCounted) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    const fs::path r = remote_.path();
    fs::create_directories(r / "elsewhere");
    write_local(r / "elsewhere" / "far.txt", "far");
    fs::create_directories(r / "tree" / "a_sub");
    fs::create_directories(r / "tree" / "z_sub");
    write_local(r / "tree" / "a.txt", "a");
    write_local(r / "tree" / "a_sub" / "b.txt", "b");
    write_local(r / "tree" / "z_sub" / "c.txt", "c");
    fs::create_directory_symlink(r / "elsewhere", r / "tree" / "dirlink");
    fs::create_symlink(r / "tree" / "a.txt", r / "tree" / "filelink");
    fs::create_symlink(r / "gone", r / "tree" / "broken");
    fs::create_directory_symlink(r / "elsewhere", r / "tree" / "z_sub" / "deep_dirlink");
    fs::create_symlink(r / "elsewhere" / "far.txt", r / "top_link");

    SessionDriver d(runtime_.io(), params_for(server));
    auto events = call(d, {SftpCommand::Download{{{(r / "tree").string(), true}}, local_.path()}});
    auto* done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->ok) << done->message;
    EXPECT_EQ(done->message, "сохранено в " + local_.path().string() + "; пропущено ссылок: 4");
    const fs::path got = local_.path() / "tree";
    EXPECT_EQ(read_local(got / "a.txt"), "a");
    EXPECT_EQ(read_local(got / "a_sub" / "b.txt"), "b");
    EXPECT_EQ(read_local(got / "z_sub" / "c.txt"), "c");
    // symlink_status does not follow links, so this checks that nothing at all, not even a link,
    // was created under each name.
    for (const char* link : {"dirlink", "filelink", "broken", "z_sub/deep_dirlink"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(got / link))) << link;

    // A link chosen by itself is followed once to its file.
    events = call(d, {SftpCommand::Download{{{(r / "top_link").string(), false}}, local_.path()}});
    done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->ok) << done->message;
    EXPECT_EQ(done->message, "сохранено в " + local_.path().string());
    // A link chosen directly arrives under the link's own name, with its target's content.
    EXPECT_EQ(read_local(local_.path() / "top_link"), "far");
}

// As full paths, 3000 files at over 500 bytes per side would come to well over 1 MiB. The first
// download still fits in a 1 MiB plan, while at 64 KiB the same tree is refused for download,
// upload and delete alike.
TEST_F(SftpSshd, PlansHoldNamesNotPathsAndATreeBeyondTheBoundEndsWithAMessage) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    const fs::path r = remote_.path();
    // 3,000 files under two folders with the longest names the disk allows:
    // each file's paths take over 500 bytes on each side, its name 4.
    const fs::path deep = r / "tree" / std::string(250, 'a') / std::string(250, 'b');
    fs::create_directories(deep);
    for (int i = 0; i < 3000; ++i) write_local(deep / std::to_string(i), "x");
    sftp::WorkerOptions roomy;
    roomy.max_plan_bytes = 1024 * 1024;
    {
        // This session lives only inside the braces and ends before the session with the tight
        // bound is opened.
        SessionDriver d(runtime_.io(), params_for(server, current_user(), roomy));
        const auto events = call(d, {SftpCommand::Download{{{(r / "tree").string(), true}}, local_.path()}});
        auto* done = last<SftpEvent::TransferDone>(events);
        ASSERT_NE(done, nullptr);
        EXPECT_TRUE(done->ok) << done->message;
        const fs::path got = local_.path() / "tree" / std::string(250, 'a') / std::string(250, 'b');
        std::size_t files = 0;
        // Counts the entries at the deepest level; all 3000 must be there.
        for (auto it = fs::directory_iterator(got); it != fs::directory_iterator(); ++it) ++files;
        EXPECT_EQ(files, 3000u);
    }
    // Beyond the bound: a message, and nothing done.
    sftp::WorkerOptions tight;
    tight.max_plan_bytes = 64 * 1024;
    SessionDriver d(runtime_.io(), params_for(server, current_user(), tight));
    const std::string too_large = "дерево папок слишком велико (план больше 64 КБ)";
    // A fresh destination shows that the refused download creates nothing before reporting the
    // bound.
    auto events = call(d, {SftpCommand::Download{{{(r / "tree").string(), true}}, local_.path() / "again"}});
    EXPECT_EQ(error_of(events), too_large);
    EXPECT_FALSE(fs::exists(local_.path() / "again" / "tree"));
    fs::create_directories(r / "up");
    // The local tree just downloaded is uploaded back, and hits the same bound in the other
    // direction.
    events = call(d, {SftpCommand::Upload{{local_.path() / "tree"}, (r / "up").string()}});
    EXPECT_EQ(error_of(events), too_large);
    EXPECT_FALSE(fs::exists(r / "up" / "tree"));
    events = call(d, {SftpCommand::Delete{{{(r / "tree").string(), true}}}});
    // A delete prefixes the path to the message, and the tree stays whole: its first file is still
    // there.
    EXPECT_EQ(error_of(events), "удаление " + (r / "tree").string() + ": " + too_large);
    EXPECT_TRUE(fs::exists(deep / "0"));
}

// 100,000 empty files take many READDIR replies. The listing must gather every one of them, with a
// five-minute limit instead of two.
TEST_F(SftpSshd, AFolderOfAHundredThousandEntriesIsListed) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    const fs::path many = remote_.path() / "many";
    fs::create_directories(many);
    for (int i = 0; i < 100000; ++i) {
        const int fd = ::open((many / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    SessionDriver d(runtime_.io(), params_for(server));
    const auto events = call(d, {SftpCommand::List{many.string()}}, std::chrono::minutes(5));
    auto* listing = last<SftpEvent::Listing>(events);
    ASSERT_NE(listing, nullptr) << error_of(events);
    EXPECT_EQ(listing->entries.size(), 100000u);
}

// The command name in /proc/<pid>/stat is in parentheses and may itself hold ")" or spaces, so
// parsing starts from the last ")". For "1234 (sftp-server) S 1200 ...", skipping ") S " leaves
// atoi reading 1200. It returns -1 when the line is missing or too short.
pid_t parent_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    if (paren == std::string::npos || paren + 4 > line.size()) return -1;
    return static_cast<pid_t>(std::atoi(line.c_str() + paren + 4));  // after ") S "
}

// The sftp-server process serving a connection of `server`.
pid_t sftp_server_of(const Sshd& server) {
    // Polls up to 100 times, 50 ms apart (about five seconds), for a process named sftp-server. It
    // follows that process's chain of parents until it reaches sshd's pid, which accepts a
    // grandchild as well as a child. The walk stops at pid 1 or at -1.
    for (int tries = 0; tries < 100; ++tries) {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            // Non-numeric /proc entries give 0 from atoi and are skipped.
            const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
            if (pid <= 0) continue;
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name != "sftp-server") continue;
            for (pid_t p = parent_of(pid); p > 1; p = parent_of(p))
                if (p == server.pid()) return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Sorting makes the comparison with an expected list independent of directory order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The server side dies in the middle of a file: nothing partial is left
// under a real name, a file that was there before keeps its content, and
// the next command opens a fresh channel (which also clears what the dead
// one left behind on the server).
TEST_F(SftpSshd, KillingTheSftpServerMidFileLeavesNoPartialFileEitherWay) {
    // Turning the built-in sftp off and naming the sftp-server program as the subsystem gives each
    // connection a separate process that can be killed.
    Sshd server({.sftp = false, .extra_config = {"Subsystem sftp /usr/lib/openssh/sftp-server"}});
    ASSERT_EQ(server.error(), "");
    const fs::path r = remote_.path();
    const std::string block = random_bytes(1024 * 1024, 3);
    // 256 MiB on each side, so the transfer is still running when the kill lands.
    for (const fs::path& p : {r / "big", local_.path() / "big"}) {
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < 256; ++i) out << block;
    }
    fs::create_directories(r / "over");
    fs::create_directories(r / "new");
    fs::create_directories(local_.path() / "in");
    write_local(r / "over" / "big", "the server's original");
    // A 0600 file to be uploaded over, so the test can check that it survives with both its
    // content and its mode.
    fs::permissions(r / "over" / "big", fs::perms::owner_read | fs::perms::owner_write);
    write_local(local_.path() / "in" / "big", "already here");
    struct Case {
        const char* name;
        SftpCommand command;
        std::string error;
        fs::path folder;  // holds exactly `names` afterwards
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"download",
         {SftpCommand::Download{{{(r / "big").string(), false}}, local_.path() / "in"}},
         "чтение " + (r / "big").string() + ": канал SFTP закрыт",
         local_.path() / "in",
         {"big"}},
        {"upload over a file",
         {SftpCommand::Upload{{local_.path() / "big"}, (r / "over").string()}},
         "запись " + (r / "over" / "big").string() + ": канал SFTP закрыт",
         r / "over",
         {"big"}},
        {"upload of a new file",
         {SftpCommand::Upload{{local_.path() / "big"}, (r / "new").string()}},
         "запись " + (r / "new" / "big").string() + ": канал SFTP закрыт",
         r / "new",
         {}},
    };
    SessionDriver d(runtime_.io(), params_for(server));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The channel is open and its server known before the transfer.
        const auto opened = call(d, {SftpCommand::List{r.string()}});
        ASSERT_NE(last<SftpEvent::Listing>(opened), nullptr) << error_of(opened) << "\n" << server.log();
        const pid_t victim = sftp_server_of(server);
        ASSERT_GT(victim, 0);
        const std::size_t from = d.sftp_events.size();
        d.ends.sftp_commands.push(c.command);
        // Waits for progress with done > 0, so the kill lands in the middle of the file, not
        // before it starts.
        ASSERT_TRUE(d.wait_until([&] {
            for (std::size_t i = from; i < d.sftp_events.size(); ++i)
                if (auto* p = std::get_if<SftpEvent::Progress>(&d.sftp_events[i].value); p && p->done > 0) return true;
            return d.closed;
        }));
        ::kill(victim, SIGKILL);
        // After the kill, the transfer must end with a failure event rather than hang.
        ASSERT_TRUE(d.wait_until([&] {
            for (std::size_t i = from; i < d.sftp_events.size(); ++i)
                if (std::holds_alternative<SftpEvent::TransferDone>(d.sftp_events[i].value)) return true;
            return d.closed;
        }));
        const std::vector<SftpEvent> events(d.sftp_events.begin() + static_cast<std::ptrdiff_t>(from),
                                            d.sftp_events.end());
        auto* done = last<SftpEvent::TransferDone>(events);
        ASSERT_NE(done, nullptr);
        EXPECT_FALSE(done->ok);
        EXPECT_EQ(done->message, c.error);
        // A Cancel then finds nothing to stop and opens no channel; the next
        // command opens a fresh one, which first removes what the dead one
        // could not.
        d.ends.sftp_commands.push({SftpCommand::Cancel{done->id}});
        const auto listed = call(d, {SftpCommand::List{r.string()}});
        EXPECT_NE(last<SftpEvent::Listing>(listed), nullptr) << error_of(listed);
        EXPECT_EQ(last<SftpEvent::Error>(listed), nullptr);
        // The download folder holds only the file that was there before. The overwritten folder
        // holds only "big". The new-file folder is empty, so no temporary file was left under any
        // name.
        EXPECT_EQ(names_in(c.folder), c.names);
    }
    // Both earlier files kept their content through the failed transfers.
    EXPECT_EQ(read_local(local_.path() / "in" / "big"), "already here");
    EXPECT_EQ(read_local(r / "over" / "big"), "the server's original");
    // The terminal never stopped.
    d.send("echo K$((2+3))\n");
    EXPECT_TRUE(d.wait_output("K5"));
}

// An upload over a file replaces it whole, keeping its permissions; a
// server without the atomic rename gets today's truncate-and-write.
TEST_F(SftpSshd, UploadsReplaceFilesWholeAndKeepTheirPermissions) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    const fs::path r = remote_.path();
    write_local(r / "secret.txt", "old secret");
    fs::permissions(r / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
    write_local(r / "script.sh", "old script");
    // Mode 0750, which is not the default for a new file, so keeping it shows the upload copied
    // it.
    fs::permissions(r / "script.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(local_.path() / "src");
    write_local(local_.path() / "secret.txt", "new secret");
    write_local(local_.path() / "script.sh", "new script");
    write_local(local_.path() / "fresh.txt", "fresh");
    SessionDriver d(runtime_.io(), params_for(server));
    const auto events = call(
        d, {SftpCommand::Upload{
               {local_.path() / "secret.txt", local_.path() / "script.sh", local_.path() / "fresh.txt"}, r.string()}});
    auto* done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->ok) << done->message;
    EXPECT_EQ(read_local(r / "secret.txt"), "new secret");
    EXPECT_EQ(read_local(r / "script.sh"), "new script");
    EXPECT_EQ(read_local(r / "fresh.txt"), "fresh");
    EXPECT_EQ(fs::status(r / "secret.txt").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(r / "script.sh").permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    // Only the three real names are left, so no temporary upload file remains beside them.
    EXPECT_EQ(names_in(r), (std::vector<std::string>{"fresh.txt", "script.sh", "secret.txt"}));
}

// A transfer cancelled mid-file stops at its next request, leaves nothing
// partial behind, and the channel serves the next command.
TEST_F(SftpSshd, CancelledTransfersLeaveNothingAndTheChannelGoesOn) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    const fs::path r = remote_.path();
    const std::string block = random_bytes(1024 * 1024, 5);
    for (const fs::path& p : {r / "big", local_.path() / "big"}) {
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < 256; ++i) out << block;
    }
    fs::create_directories(local_.path() / "in");
    fs::create_directories(r / "up");
    write_local(r / "up" / "big", "the server's original");
    struct Case {
        const char* name;
        SftpCommand command;
        fs::path folder;
        std::vector<std::string> names;
    };
    // The commands carry their own ids (1001 and 1002), so the test can cancel them by id before
    // any event reports it.
    const std::vector<Case> cases = {
        {"download",
         {SftpCommand::Download{{{(r / "big").string(), false}}, local_.path() / "in", 1001}},
         local_.path() / "in",
         {}},
        {"upload over a file",
         {SftpCommand::Upload{{local_.path() / "big"}, (r / "up").string(), 1002}},
         r / "up",
         {"big"}},
    };
    SessionDriver d(runtime_.io(), params_for(server));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t from = d.sftp_events.size();
        d.ends.sftp_commands.push(c.command);
        ASSERT_TRUE(d.wait_until([&] {
            for (std::size_t i = from; i < d.sftp_events.size(); ++i)
                if (auto* p = std::get_if<SftpEvent::Progress>(&d.sftp_events[i].value); p && p->done > 0) return true;
            return d.closed;
        }));
        // Takes the id member from whichever command alternative has one, or 0 otherwise.
        const std::uint64_t id = std::visit(
            [](const auto& v) -> std::uint64_t {
                if constexpr (requires { v.id; }) return v.id;
                return 0;
            },
            c.command.value);
        d.ends.sftp_commands.push({SftpCommand::Cancel{id}});
        ASSERT_TRUE(d.wait_until([&] {
            for (std::size_t i = from; i < d.sftp_events.size(); ++i)
                if (std::holds_alternative<SftpEvent::TransferDone>(d.sftp_events[i].value)) return true;
            return d.closed;
        }));
        const std::vector<SftpEvent> events(d.sftp_events.begin() + static_cast<std::ptrdiff_t>(from),
                                            d.sftp_events.end());
        auto* done = last<SftpEvent::TransferDone>(events);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->id, id);
        EXPECT_FALSE(done->ok);
        EXPECT_EQ(done->message, "отменено");
        // The cancelled download leaves its folder empty. The cancelled upload leaves only the
        // original "big", whose content is checked at the end.
        EXPECT_EQ(names_in(c.folder), c.names);
        // The same session then answers a List, so the channel survived the cancel.
        const auto listed = call(d, {SftpCommand::List{r.string()}});
        EXPECT_NE(last<SftpEvent::Listing>(listed), nullptr) << error_of(listed);
    }
    EXPECT_EQ(read_local(r / "up" / "big"), "the server's original");
}

// When the session ends (here its shell exits), a running transfer still
// reports its end, and leaves nothing partial behind.
TEST_F(SftpSshd, ATransferRunningWhenTheSessionEndsReportsItsEnd) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    {
        std::ofstream out(remote_.path() / "big", std::ios::binary);
        const std::string block = random_bytes(1024 * 1024, 7);
        for (int i = 0; i < 256; ++i) out << block;
    }
    SessionDriver d(runtime_.io(), params_for(server));
    // Pushed directly rather than through call, which would block until the download ended.
    d.ends.sftp_commands.push({SftpCommand::Download{{{(remote_.path() / "big").string(), false}}, local_.path()}});
    ASSERT_TRUE(d.wait_until([&] {
        for (const auto& e : d.sftp_events)
            if (auto* p = std::get_if<SftpEvent::Progress>(&e.value); p && p->done > 0) return true;
        return d.closed;
    }));
    // Exiting the shell ends the session while the download is still running.
    d.send("exit\n");
    ASSERT_TRUE(d.wait_until([&] { return last<SftpEvent::TransferDone>(d.sftp_events) != nullptr; }));
    EXPECT_FALSE(last<SftpEvent::TransferDone>(d.sftp_events)->ok);
    EXPECT_TRUE(d.wait_closed());
    // The failed download left nothing in the destination, not even a temporary file.
    EXPECT_TRUE(fs::is_empty(local_.path()));
}

// Local disk work runs on threads of its own: with them held up (a disk that
// does not answer), the terminal still answers, and the transfer goes on
// once the disk does.
TEST_F(SftpSshd, AStuckDiskHoldsUpTheTransferNotTheTerminal) {
    Sshd server;
    ASSERT_EQ(server.error(), "");
    write_local(remote_.path() / "f", random_bytes(3 * 1024 * 1024, 6));
    SessionDriver d(runtime_.io(), params_for(server));
    ASSERT_NE(last<SftpEvent::Listing>(call(d, {SftpCommand::List{"."}})), nullptr);

    // A latch that disk-pool tasks wait on until the test opens it.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    // Each task holds one disk thread until the gate opens, so disk work for the download queues
    // up behind them.
    for (int i = 0; i < 2; ++i)  // every disk thread
        asio::post(sftp::disk_pool(), [gate] {
            std::unique_lock lock(gate->mutex);
            gate->cv.wait(lock, [&] { return gate->open; });
        });
    const std::size_t from = d.sftp_events.size();
    d.ends.sftp_commands.push({SftpCommand::Download{{{(remote_.path() / "f").string(), false}}, local_.path()}});
    d.send("echo D$((6*7))\n");
    EXPECT_TRUE(d.wait_output("D42"));
    // While the disk is held up, the download cannot have finished.
    for (std::size_t i = from; i < d.sftp_events.size(); ++i)
        EXPECT_FALSE(std::holds_alternative<SftpEvent::TransferDone>(d.sftp_events[i].value));
    {
        // `open` is set under the mutex so a waiting task cannot miss it between its check and its
        // wait.
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->cv.notify_all();
    ASSERT_TRUE(d.wait_until([&] { return last<SftpEvent::TransferDone>(d.sftp_events) != nullptr || d.closed; }));
    EXPECT_TRUE(last<SftpEvent::TransferDone>(d.sftp_events)->ok);
    EXPECT_EQ(fs::file_size(local_.path() / "f"), 3u * 1024 * 1024);
}

// A small tmpfs, mounted for one test.
class SmallDisk {
public:
    // Mounts a 1 MiB tmpfs, which needs privilege, so `mounted_` records whether it worked.
    explicit SmallDisk(const fs::path& at) : at_(at) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH unmounts lazily, so the unmount succeeds even if something still holds a file
        // there.
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST_F(SftpSshd, AFullLocalDiskEndsTheDownloadWithTheCauseAndKeepsOtherFiles) {
    SmallDisk disk(local_.path() / "small");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root (CAP_SYS_ADMIN); not allowed here";
    Sshd server;
    ASSERT_EQ(server.error(), "");
    write_local(remote_.path() / "big", random_bytes(4 * 1024 * 1024, 4));
    write_local(local_.path() / "small" / "keep.txt", "keep me");
    SessionDriver d(runtime_.io(), params_for(server));
    // Two downloads of the same 4 MiB file into a 1 MiB disk. The first runs out of space, and the
    // system's error text appears in the message.
    const auto events = call(
        d,
        {SftpCommand::Download{{{(remote_.path() / "big").string(), false}, {(remote_.path() / "big").string(), false}},
                               local_.path() / "small"}});
    auto* done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    EXPECT_FALSE(done->ok);
    EXPECT_EQ(done->message, "запись " + (local_.path() / "small" / "big").string() + ": No space left on device");
    EXPECT_EQ(read_local(local_.path() / "small" / "keep.txt"), "keep me");
    // The first failure ends the whole transfer, so the second item never took its numbered name.
    EXPECT_FALSE(fs::exists(local_.path() / "small" / "big (1)"));  // the second never began
}

TEST_F(SftpSshd, PermissionDeniedOnTheServerBothWays) {
    if (!TestAccount::available()) GTEST_SKIP() << "scripts/test-env.sh makes the test account";
    Sshd server;
    ASSERT_EQ(server.error(), "");
    // Root's files, out of the test account's reach.
    const fs::path locked = remote_.path() / "locked";
    fs::create_directories(locked);
    write_local(remote_.path() / "secret", "secret");
    // Mode 0711 on the remote folder lets the test account pass through it but not list it or
    // create in it. "secret" (0600) and "locked" (0700) are owner-only.
    fs::permissions(remote_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(remote_.path() / "secret", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(locked, fs::perms::owner_all);
    write_local(local_.path() / "up.txt", "up");

    // Logs in as the test account by password instead of the test key.
    auto params = params_for(server, TestAccount::kUser);
    params.target.key_path.clear();
    params.target_password = Secret(TestAccount::kPassword);
    SessionDriver d(runtime_.io(), std::move(params));
    struct Case {
        SftpCommand command;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{SftpCommand::List{locked.string()}}, "Permission denied"},
        {{SftpCommand::Download{{{(remote_.path() / "secret").string(), false}}, local_.path()}},
         "открытие " + (remote_.path() / "secret").string() + ": Permission denied"},
        {{SftpCommand::Download{{{locked.string(), true}}, local_.path()}},
         "открытие " + locked.string() + ": Permission denied"},
        {{SftpCommand::Upload{{local_.path() / "up.txt"}, remote_.path().string()}},
         "создание " + (remote_.path() / "up.txt").string() + ": Permission denied"},
        {{SftpCommand::Mkdir{(remote_.path() / "new").string()}}, "Permission denied"},
        {{SftpCommand::Delete{{{(remote_.path() / "secret").string(), false}}}},
         "удаление " + (remote_.path() / "secret").string() + ": Permission denied"},
    };
    // Each command ends with its own error. Afterwards "secret" is unchanged on the server, and
    // nothing was downloaded.
    for (const Case& c : cases) EXPECT_EQ(error_of(call(d, c.command)), c.error);
    EXPECT_EQ(read_local(remote_.path() / "secret"), "secret");
    EXPECT_FALSE(fs::exists(local_.path() / "secret"));
}

// ---- Hostile servers behind a real SSH connection ---------------------------------

class HostileServer : public SftpSshd {
protected:
    // Replaces the sftp subsystem with the hostile program, whose path comes from the
    // HOSTILE_SFTP_SERVER macro, and passes `mode` to select its tree and misbehaviour.
    std::unique_ptr<Sshd> start(const std::string& mode) {
        auto s = std::make_unique<Sshd>(SshdOptions{
            .sftp = false, .extra_config = {"Subsystem sftp " + std::string(HOSTILE_SFTP_SERVER) + " " + mode}});
        EXPECT_EQ(s->error(), "");
        return s;
    }
};

TEST_F(HostileServer, OddNamesAreListedAndDownloadedUnderSafeNames) {
    auto server = start("names");
    fs::create_directories(local_.path() / "odd");
    write_local(local_.path() / "odd" / "mine.txt", "mine");
    SessionDriver d(runtime_.io(), params_for(*server));
    auto events = call(d, {SftpCommand::List{"/home/u/odd"}});
    auto* listing = last<SftpEvent::Listing>(events);
    ASSERT_NE(listing, nullptr) << error_of(events) << server->log();
    std::set<std::string> names;
    for (const auto& e : listing->entries) names.insert(e.name);
    // The server lists "." and ".." as well, but they are left out of the listing; every other
    // name is shown as the server sent it.
    const std::set<std::string> expected = {"a/b", "con.txt", "aux", "x.", "...", "ctl\x01\x1b[31m", "bad\xff\xfe"};
    EXPECT_EQ(names, expected);

    events = call(d, {SftpCommand::Download{{{"/home/u/odd", true}}, local_.path()}});
    auto* done = last<SftpEvent::TransferDone>(events);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->ok) << done->message;
    // "odd" already exists locally, so the tree goes to "odd (1)". "..." has no safe name left and
    // is the one skipped item.
    EXPECT_EQ(done->message,
              "сохранено в " + local_.path().string() + "; пропущено элементов с недопустимыми именами: 1");
    const fs::path got = local_.path() / "odd (1)";
    EXPECT_EQ(read_local(got / "a_b"), "content of a/b");
    EXPECT_EQ(read_local(got / "_con.txt"), "content of con.txt");
    EXPECT_EQ(read_local(got / "_aux"), "content of aux");
    EXPECT_EQ(read_local(got / "x"), "content of x.");
    EXPECT_EQ(read_local(got / "ctl__[31m"), "content of ctl\x01\x1b[31m");
    EXPECT_EQ(read_local(got / "bad__"), "content of bad\xff\xfe");
    EXPECT_EQ(read_local(local_.path() / "odd" / "mine.txt"), "mine");
    std::size_t count = 0;
    for (auto it = fs::directory_iterator(got); it != fs::directory_iterator(); ++it) ++count;
    // Seven names were listed and one was skipped, so exactly six files arrive.
    EXPECT_EQ(count, 6u);

    // A file that grows while it is downloaded comes whole.
    events = call(d, {SftpCommand::Download{{{"/home/u/growing", false}}, local_.path()}});
    ASSERT_TRUE(last<SftpEvent::TransferDone>(events)->ok);
    // The server reports 100 KiB for this file but holds 600 KiB. The download reads until the
    // server's end of file, not up to the reported size.
    EXPECT_EQ(read_local(local_.path() / "growing"), std::string(600 * 1024, 'g'));
}

// huge-length claims a 0xFFFFFFFF-byte packet, above the 262144-byte limit in the message.
// huge-count claims 0xFFFFFFFF names. silent never answers INIT, so the wait ends at the
// version_limit set in params_for. cut ends the stream after four READs.
TEST_F(HostileServer, BrokenServersEndEachCommandWithTheReason) {
    struct Case {
        const char* mode;
        SftpCommand command;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"huge-length", {SftpCommand::List{"."}}, "сервер SFTP прислал пакет длиной 4294967295 байт (больше 262144)"},
        {"huge-count", {SftpCommand::List{"."}}, "сервер SFTP прислал неверное число имён (4294967295)"},
        {"silent", {SftpCommand::List{"."}}, "не удалось открыть SFTP: сервер SFTP не ответил на приветствие"},
        {"cut", {SftpCommand::Download{{{"/home/u/big", false}}, {}}}, "чтение /home/u/big: канал SFTP закрыт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto server = start(c.mode);
        SessionDriver d(runtime_.io(), params_for(*server));
        SftpCommand command = c.command;
        // Each mode downloads into its own folder, so the cases do not find each other's files.
        if (auto* dl = std::get_if<SftpCommand::Download>(&command.value)) dl->destination = local_.path() / c.mode;
        EXPECT_EQ(error_of(call(d, command)), c.error);
        // Again: a fresh channel, the same answer; the terminal goes on.
        EXPECT_EQ(error_of(call(d, command)), c.error);
        // The shell on the same connection still answers after each failed command.
        d.send("echo H$((3*3))\n");
        EXPECT_TRUE(d.wait_output("H9"));
    }
}

}  // namespace
}  // namespace varnolt::test
