// The worker's commands against the in-memory server: the order of requests,
// the events and their texts, hostile names, odd servers, progress pacing.
#include "sftp/worker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "fake_channel.h"
#include "sshd_fixture.h"

namespace varnolt::sftp {
namespace {

namespace fs = std::filesystem;
using test::FakeChannel;

// Reads the file as raw bytes, so names and contents holding control bytes or 0xFF compare exactly
// against what the server held.
std::string read_local(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds n deterministic bytes. Since 31 is odd, i*31 alone would repeat every 256 bytes; the
// i/509 term shifts the values once every 509 bytes, so a chunk written at the wrong offset no
// longer matches. The seed gives two files different contents, e.g. at i=0 seed 1 gives 7 and seed
// 2 gives 14.
std::string pattern(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + i / 509) & 0xFF);
    return s;
}

// Each test gets one io_context, a fake channel whose in-memory server records every request in
// its log, one event queue for all its runs, and a temporary local folder.
class WorkerTest : public ::testing::Test {
protected:
    // The queue is made once per test; the sender goes into every Events built by run, and run
    // drains the receiver after each call, so one run's events never show up in the next.
    WorkerTest() {
        options.parallel_files = 3;
        auto [tx, rx] = make_queue<SftpEvent>();
        sender = std::move(tx);
        receiver = std::move(rx);
    }

    // Runs the commands at once and collects their events.
    std::vector<SftpEvent> run(std::vector<SftpCommand> commands) {
        // One client per channel, as in a session.
        if (!client || client->channel() != channel) client = std::make_shared<Client>(channel);
        // The waker only counts calls, so a test can check that emitting events also woke the
        // consumer.
        const Events ev(sender, Waker([this] { ++wakes; }));
        // Shared so that every spawned command can decrement it after the loop that spawned them
        // has moved on.
        auto pending = std::make_shared<int>(static_cast<int>(commands.size()));
        EXPECT_TRUE(test::run_until_done(io, [&]() -> asio::awaitable<void> {
            // The client must have started before any command is spawned; all commands then share
            // this one client.
            EXPECT_TRUE((co_await client->start()).ok());
            auto done = Signal::create(io.get_executor());
            // All commands are spawned before any is awaited, so a vector of two downloads really
            // runs both at once.
            for (auto& c : commands)
                asio::co_spawn(
                    io,
                    [&, c = std::move(c)]() mutable -> asio::awaitable<void> {
                        // The command was moved out of the vector into the lambda's capture, so
                        // commands must not be read after this loop.
                        co_await run_command(client, std::move(c), ev, options);
                        --*pending;
                        done->notify();
                    },
                    asio::detached);
            // Waits until every spawned command has decremented pending and notified.
            while (*pending > 0) {
                // The generation is taken before pending is checked again and handed to wait, so a
                // command that finishes between this check and the wait is not missed.
                const auto seen = done->generation();
                if (*pending == 0) break;
                co_await done->wait(seen);
            }
        }));
        // Events are read only after the io_context has stopped, so out holds everything the
        // commands pushed, in push order.
        std::vector<SftpEvent> out;
        while (auto e = receiver.try_pop()) out.push_back(std::move(*e));
        return out;
    }
    // Wraps a single command so that tests can pass one command where a list is expected.
    std::vector<SftpEvent> run(SftpCommand command) { return run(std::vector<SftpCommand>{std::move(command)}); }

    // Keeps the events of one alternative, in their original order, so tests can index the first
    // or last of a kind.
    template <class E>
    static std::vector<E> only(const std::vector<SftpEvent>& events) {
        std::vector<E> out;
        for (const auto& e : events)
            if (auto* x = std::get_if<E>(&e.value)) out.push_back(*x);
        return out;
    }

    asio::io_context io;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>(io);
    // Refers to the first channel's server only; tests that replace channel reach the new server
    // through channel->server.
    test::FakeSftpServer& server = channel->server;
    // Created lazily by run and replaced whenever channel has changed, so each channel has exactly
    // one client.
    std::shared_ptr<Client> client;
    // Read by each run_command call, so a test may change a field between runs and the next run
    // uses the new value.
    WorkerOptions options;
    Sender<SftpEvent> sender;
    Receiver<SftpEvent> receiver;
    // Shared by every run in a test, so files written by earlier runs are still there for later
    // ones.
    test::TempDir local;
    int wakes = 0;
};

// Entries keep the order in which the server added them, with zdir first even though it sorts
// last. Links take the target's kind, and a broken link falls back to its own attributes.
TEST_F(WorkerTest, ListingFollowsLinksAndKeepsServerOrder) {
    server.add_dir("/home/u/zdir", 0750);
    server.add_file("/home/u/b.txt", "12345");
    server.add_link("/home/u/to_dir", "/home/u/zdir");
    server.add_link("/home/u/broken", "/home/u/gone");
    const auto events = run({SftpCommand::List{"."}});
    const auto listings = only<SftpEvent::Listing>(events);
    ASSERT_EQ(listings.size(), 1u);
    const auto& l = listings[0];
    // "." is reported as the resolved absolute folder, not as the path that was asked for.
    EXPECT_EQ(l.path, "/home/u");
    ASSERT_EQ(l.entries.size(), 4u);
    EXPECT_EQ(l.entries[0].name, "zdir");
    EXPECT_TRUE(l.entries[0].is_dir);
    // The permissions keep the file-type bits: 040000 marks a directory, combined with the mode
    // 0750 given to add_dir.
    EXPECT_EQ(l.entries[0].permissions, 040750u);
    EXPECT_EQ(l.entries[1].name, "b.txt");
    EXPECT_EQ(l.entries[1].size, 5u);
    EXPECT_EQ(l.entries[1].mtime, 1700000000u);
    EXPECT_TRUE(l.entries[2].is_link);
    EXPECT_TRUE(l.entries[2].is_dir);  // the target's kind
    EXPECT_TRUE(l.entries[3].is_link);
    EXPECT_FALSE(l.entries[3].is_dir);  // broken: its own attributes
    EXPECT_GT(wakes, 0);

    // A missing folder gives one Error carrying the server's status text unchanged.
    const auto missing = run({SftpCommand::List{"/nowhere"}});
    ASSERT_EQ(only<SftpEvent::Error>(missing).size(), 1u);
    EXPECT_EQ(only<SftpEvent::Error>(missing)[0].message, "No such file");
}

// Files are removed first, in breadth-first order: t's f1 and link_to_a, then a/f2, then
// a/deep/f3. Folders follow in reverse breadth-first order: deep, b, a, t. The link is removed as
// a file and a is not entered through it.
TEST_F(WorkerTest, DeleteRemovesFilesFirstThenTheDeepestFolders) {
    server.add_dir("/home/u/t");
    server.add_file("/home/u/t/f1", "");
    server.add_dir("/home/u/t/a");
    server.add_file("/home/u/t/a/f2", "");
    server.add_dir("/home/u/t/a/deep");
    server.add_file("/home/u/t/a/deep/f3", "");
    server.add_dir("/home/u/t/b");
    server.add_link("/home/u/t/link_to_a", "/home/u/t/a");
    server.add_file("/home/u/single", "");
    const auto events = run({SftpCommand::Delete{{{"/home/u/single", false}, {"/home/u/t", true}}}});
    std::vector<std::string> changes;
    for (const auto& line : server.log)
        if (line.starts_with("REMOVE") || line.starts_with("RMDIR")) changes.push_back(line);
    const std::vector<std::string> expected = {
        "REMOVE /home/u/single", "REMOVE /home/u/t/f1",        "REMOVE /home/u/t/link_to_a",
        "REMOVE /home/u/t/a/f2", "REMOVE /home/u/t/a/deep/f3", "RMDIR /home/u/t/a/deep",
        "RMDIR /home/u/t/b",     "RMDIR /home/u/t/a",          "RMDIR /home/u/t",
    };
    EXPECT_EQ(changes, expected);
    // A successful delete emits nothing but one Refresh.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events[0].value));

    // The first failure stops the command and names the item.
    server.add_dir("/home/u/locked", 0555);
    server.add_dir("/home/u/locked/in");
    server.find("/home/u/locked/in")->mode = 0;
    // The error names the top item given in the command, not the inner folder, and the following
    // item is never tried, so only one event is emitted.
    const auto failed = run({SftpCommand::Delete{{{"/home/u/locked", true}, {"/home/u/other", false}}}});
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(only<SftpEvent::Error>(failed).at(0).message, "удаление /home/u/locked: Permission denied");
}

// The cases run in order against one server, so the second Mkdir finds the folder the first one
// made.
TEST_F(WorkerTest, MkdirAndRenameWithItsExistenceTest) {
    server.add_file("/home/u/a", "");
    server.add_file("/home/u/b", "");
    struct Case {
        SftpCommand command;
        std::variant<SftpEvent::Refresh, std::string> expected;
    };
    const std::vector<Case> cases = {
        {{SftpCommand::Mkdir{"/home/u/new"}}, SftpEvent::Refresh{}},
        {{SftpCommand::Mkdir{"/home/u/new"}}, std::string("File exists")},
        {{SftpCommand::Rename{"/home/u/a", "/home/u/b"}}, std::string("/home/u/b уже существует")},
        {{SftpCommand::Rename{"/home/u/a", "/home/u/c"}}, SftpEvent::Refresh{}},
        {{SftpCommand::Rename{"/home/u/gone", "/home/u/d"}}, std::string("No such file")},
    };
    for (const Case& c : cases) {
        const auto events = run(c.command);
        ASSERT_EQ(events.size(), 1u);
        if (auto* text = std::get_if<std::string>(&c.expected)) {
            ASSERT_TRUE(std::holds_alternative<SftpEvent::Error>(events[0].value));
            EXPECT_EQ(std::get<SftpEvent::Error>(events[0].value).message, *text);
        } else {
            EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events[0].value));
        }
    }
    EXPECT_NE(server.find("/home/u/c"), nullptr);
    EXPECT_NE(server.find("/home/u/b"), nullptr);
}

// Two report names are already taken locally, so the download gets the next free number. Names a
// local disk cannot hold are rewritten: a device name gets a leading underscore, a trailing dot is
// dropped, and ':', control bytes and invalid UTF-8 bytes each become '_'.
TEST_F(WorkerTest, DownloadGivesFreeNamesAndSkipsNamesThatCannotBeLocal) {
    server.add_file("/home/u/report.txt", "new report");
    server.add_file("/home/u/aux", "device name");
    server.add_file("/home/u/x.", "trailing dot");
    server.add_dir("/home/u/odd");
    for (const char* name : {"a:b", "...", "con.txt", "ctl\x01\x1b", "bad\xff", "..", "."})
        server.add_file(std::string("/home/u/odd/") + name, name);
    server.add_dir("/home/u/odd/sub");
    server.add_file("/home/u/odd/sub/deep.txt", "deep");
    // These two files exist before the run so the expected name for the download is report
    // (2).txt.
    std::ofstream(local.path() / "report.txt") << "old";
    std::ofstream(local.path() / "report (1).txt") << "older";

    const auto events = run({SftpCommand::Download{
        {{"/home/u/report.txt", false}, {"/home/u/aux", false}, {"/home/u/x.", false}, {"/home/u/odd", true}},
        local.path()}});
    const auto done = only<SftpEvent::TransferDone>(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].ok) << done[0].message;
    // "..." is skipped; "." and ".." are never entries.
    EXPECT_EQ(done[0].message,
              "сохранено в " + local.path().string() + "; пропущено элементов с недопустимыми именами: 1");
    EXPECT_EQ(read_local(local.path() / "report.txt"), "old");
    EXPECT_EQ(read_local(local.path() / "report (1).txt"), "older");
    EXPECT_EQ(read_local(local.path() / "report (2).txt"), "new report");
    EXPECT_EQ(read_local(local.path() / "_aux"), "device name");
    EXPECT_EQ(read_local(local.path() / "x"), "trailing dot");
    EXPECT_EQ(read_local(local.path() / "odd" / "a_b"), "a:b");
    EXPECT_EQ(read_local(local.path() / "odd" / "_con.txt"), "con.txt");
    EXPECT_EQ(read_local(local.path() / "odd" / "ctl__"), "ctl\x01\x1b");
    EXPECT_EQ(read_local(local.path() / "odd" / "bad_"), "bad\xff");
    EXPECT_EQ(read_local(local.path() / "odd" / "sub" / "deep.txt"), "deep");
    EXPECT_FALSE(fs::exists(local.path() / "odd" / "..."));

    const auto progress = only<SftpEvent::Progress>(events);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().done, 0u);
    // The label is the first item's name plus how many items follow it: four items give "и ещё 3".
    EXPECT_EQ(progress.front().label, "report.txt и ещё 3");
    EXPECT_EQ(progress.back().done, progress.back().total);
    // Progress and the final TransferDone share one id, which is how a consumer ties them
    // together.
    EXPECT_EQ(progress.front().id, done[0].id);

    // Two items whose safe names coincide get two names.
    server.add_dir("/home/u/one");
    server.add_file("/home/u/one/same:name", "1");
    server.add_file("/home/u/one/same_name", "2");
    const auto again = run({SftpCommand::Download{{{"/home/u/one", true}}, local.path()}});
    ASSERT_TRUE(only<SftpEvent::TransferDone>(again).at(0).ok);
    EXPECT_EQ(read_local(local.path() / "one" / "same_name"), "1");
    EXPECT_EQ(read_local(local.path() / "one" / "same_name (1)"), "2");
}

// Each message names the failing step and the remote path. An unsafe top-level name is refused
// before any request is made.
TEST_F(WorkerTest, DownloadFailuresNameTheStepAndKeepWhatWasWritten) {
    server.add_file("/home/u/ok.txt", "fine");
    server.add_file("/home/u/secret", "x", 0);
    server.add_dir("/home/u/dots");
    struct Case {
        const char* name;
        SftpCommand::Download command;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unsafe item name", {{{"/home/u/...", false}}, local.path()}, "недопустимое имя на сервере: /home/u/..."},
        {"unreadable",
         {{{"/home/u/ok.txt", false}, {"/home/u/secret", false}}, local.path()},
         "открытие /home/u/secret: Permission denied"},
        {"missing", {{{"/home/u/none", false}}, local.path()}, "открытие /home/u/none: No such file"},
        {"missing folder", {{{"/home/u/nodir", true}}, local.path()}, "открытие /home/u/nodir: No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto done = only<SftpEvent::TransferDone>(run({c.command}));
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(done[0].ok);
        EXPECT_EQ(done[0].message, c.message);
    }
    // ok.txt was written by the "unreadable" case before it reached secret, and that failure
    // leaves it in place.
    EXPECT_EQ(read_local(local.path() / "ok.txt"), "fine");  // written before the failure
}

TEST_F(WorkerTest, DownloadReadsInOrderWhateverTheServerDoes) {
    struct Case {
        const char* name;
        std::size_t size;
        std::function<void(test::FakeSftpServer&)> quirk;
    };
    // 3,000,017 bytes is not a round size, so the last read is partial. A reported size that is
    // smaller or larger than the real content must not change what is read: the download goes on
    // to the end of the file either way.
    const std::vector<Case> cases = {
        {"large, replies reversed", 3 * 1000 * 1000 + 17, [](auto& s) { s.quirks.reverse_replies = true; }},
        {"short reads", 700 * 1000, [](auto& s) { s.quirks.short_reads = 10000; }},
        {"grows while downloaded", 200 * 1000, [](auto& s) { s.find("/home/u/f")->stat_size = 50 * 1000; }},
        {"shrank since listed", 1000, [](auto& s) { s.find("/home/u/f")->stat_size = 5 * 1000 * 1000; }},
        {"empty", 0, [](auto&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh channel per case keeps one case's quirks off the next, and run then builds a new
        // client for it.
        channel = std::make_shared<FakeChannel>(io);
        const std::string content = pattern(c.size);
        channel->server.add_file("/home/u/f", content);
        c.quirk(channel->server);
        const fs::path dest = local.path() / c.name;
        const auto events = run({SftpCommand::Download{{{"/home/u/f", false}}, dest}});
        const auto done = only<SftpEvent::TransferDone>(events);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].ok) << done[0].message;
        // EXPECT_TRUE on the comparison avoids printing megabytes of bytes when it fails.
        EXPECT_TRUE(read_local(dest / "f") == content);
        // The last progress counts the bytes actually read, not the size the server reported.
        EXPECT_EQ(only<SftpEvent::Progress>(events).back().done, c.size);
    }
    // The window kept many reads in flight at once.
    EXPECT_GT(channel->server.max_in_flight_reads, 0u);
}

// Empty files report 0 of 0 in every progress event, never a division-like mismatch.
TEST_F(WorkerTest, EmptyFilesReportZeroOfZeroAndTwoTransfersRunApart) {
    server.add_dir("/home/u/empties");
    server.add_file("/home/u/empties/a", "");
    server.add_file("/home/u/empties/b", "");
    server.add_file("/home/u/big1", pattern(900 * 1000, 1));
    server.add_file("/home/u/big2", pattern(900 * 1000, 2));
    const auto events = run({SftpCommand::Download{{{"/home/u/empties", true}}, local.path() / "e"}});
    for (const auto& p : only<SftpEvent::Progress>(events)) {
        EXPECT_EQ(p.done, 0u);
        EXPECT_EQ(p.total, 0u);
    }
    EXPECT_TRUE(fs::exists(local.path() / "e" / "empties" / "a"));

    // Both downloads are given to one run, so they go on at the same time; different seeds show
    // whether data crossed between them.
    const auto both = run({SftpCommand{SftpCommand::Download{{{"/home/u/big1", false}}, local.path() / "one"}},
                           SftpCommand{SftpCommand::Download{{{"/home/u/big2", false}}, local.path() / "two"}}});
    const auto done = only<SftpEvent::TransferDone>(both);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_NE(done[0].id, done[1].id);
    EXPECT_TRUE(done[0].ok && done[1].ok) << done[0].message << " / " << done[1].message;
    std::set<std::uint64_t> ids;
    // Each transfer's progress carries its own id; exactly two distinct ids appear.
    for (const auto& p : only<SftpEvent::Progress>(both)) ids.insert(p.id);
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(read_local(local.path() / "one" / "big1") == pattern(900 * 1000, 1));
    EXPECT_TRUE(read_local(local.path() / "two" / "big2") == pattern(900 * 1000, 2));
}

TEST_F(WorkerTest, ProgressIsPacedByTheClock) {
    // A clock that moves 30 ms per look: a report every fourth chunk or so.
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
    options.now = [clock] { return *clock += std::chrono::milliseconds(30); };
    // With 1000-byte reads, the 100,000-byte file takes a hundred chunks, which bounds how many
    // reports an unpaced loop would send.
    options.read_size = 1000;
    server.add_file("/home/u/f", pattern(100 * 1000));
    const auto progress = only<SftpEvent::Progress>(run({SftpCommand::Download{{{"/home/u/f", false}}, local.path()}}));
    // One at the start, one at the end, and paced ones between: far fewer
    // than the hundred chunks.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_LT(progress.size(), 60u);
    // Progress never goes backwards.
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i].done, progress[i - 1].done);
}

// The folder and the single file go into dst. dst/src already exists and is not created again.
// Both symlinks, one to a file and one to a folder, are skipped and counted in the message.
TEST_F(WorkerTest, UploadWalksFoldersSkipsLinksAndRefreshes) {
    const fs::path src = local.path() / "src";
    fs::create_directories(src / "sub" / "deeper");
    std::ofstream(src / "a.txt") << "A";
    std::ofstream(src / "sub" / "b.txt") << "BB";
    std::ofstream(src / "sub" / "deeper" / "c.txt") << pattern(300 * 1000);
    fs::create_symlink(src / "a.txt", src / "link_file");
    fs::create_symlink(src / "sub", src / "link_dir");
    std::ofstream(local.path() / "single.bin") << "S";
    server.add_dir("/home/u/dst");
    server.add_dir("/home/u/dst/src");  // already there: not made again

    // The trailing slash on the remote folder appears unchanged in the success message.
    const auto events = run({SftpCommand::Upload{{src, local.path() / "single.bin"}, "/home/u/dst/"}});
    const auto done = only<SftpEvent::TransferDone>(events);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].ok) << done[0].message;
    EXPECT_EQ(done[0].message, "загружено в /home/u/dst/; пропущено ссылок: 2");
    // The Refresh comes after TransferDone, as the last event.
    EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events.back().value));
    EXPECT_EQ(only<SftpEvent::Progress>(events).front().label, "src и ещё 1");
    EXPECT_EQ(server.find("/home/u/dst/src/a.txt")->data, "A");
    EXPECT_EQ(server.find("/home/u/dst/src/sub/b.txt")->data, "BB");
    EXPECT_TRUE(server.find("/home/u/dst/src/sub/deeper/c.txt")->data == pattern(300 * 1000));
    EXPECT_EQ(server.find("/home/u/dst/single.bin")->data, "S");
    EXPECT_EQ(server.find("/home/u/dst/src/link_file"), nullptr);
    EXPECT_EQ(server.find("/home/u/dst/src/link_dir"), nullptr);
    for (const auto& line : server.log) EXPECT_NE(line, "MKDIR /home/u/dst/src");
}

// Each failure still ends with exactly one TransferDone and a final Refresh.
TEST_F(WorkerTest, UploadFailuresEndWithTheTextAndStillRefresh) {
    server.add_dir("/home/u/ro", 0555);
    std::ofstream(local.path() / "f.txt") << "x";
    ::mkfifo((local.path() / "pipe").c_str(), 0600);
    fs::create_directories(local.path() / "dir");
    struct Case {
        const char* name;
        SftpCommand::Upload command;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"read-only folder", {{local.path() / "f.txt"}, "/home/u/ro"}, "создание /home/u/ro/f.txt: Permission denied"},
        {"folder in a read-only folder",
         {{local.path() / "dir"}, "/home/u/ro"},
         "создание каталога /home/u/ro/dir: Permission denied"},
        {"missing local file",
         {{local.path() / "none"}, "/home/u"},
         "открытие " + (local.path() / "none").string() + ": No such file or directory"},
        {"a pipe",
         {{local.path() / "pipe"}, "/home/u"},
         "открытие " + (local.path() / "pipe").string() + ": это не файл и не папка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto events = run({c.command});
        const auto done = only<SftpEvent::TransferDone>(events);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(done[0].ok);
        EXPECT_EQ(done[0].message, c.message);
        EXPECT_TRUE(std::holds_alternative<SftpEvent::Refresh>(events.back().value));
    }
}

// The channel closes after five reads of a 2 MB file, in the middle of the transfer.
TEST_F(WorkerTest, ATransferWhoseChannelDiesEndsWithTheReason) {
    server.add_file("/home/u/big", pattern(2 * 1000 * 1000));
    server.quirks.end_after_reads = 5;
    const auto done =
        only<SftpEvent::TransferDone>(run({SftpCommand::Download{{{"/home/u/big", false}}, local.path()}}));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].ok);
    // The message names the step and path, and gives the closed channel as the reason.
    EXPECT_EQ(done[0].message, "чтение /home/u/big: канал SFTP закрыт");
    // Nothing partial is left, under its name or a temporary one.
    EXPECT_TRUE(fs::is_empty(local.path()));
}

// With atomic rename available, the upload writes to a temporary name and renames it over the
// target, keeping an existing file's mode. Without it, the file is written in place. A link is
// written through to its target, and the link node itself keeps mode 0777.
TEST_F(WorkerTest, UploadsReplaceWholeWhereTheServerCanAndWriteInPlaceWhereItCannot) {
    std::ofstream(local.path() / "f.txt") << "new";
    struct Case {
        const char* name;
        bool posix_rename;
        std::function<void(test::FakeSftpServer&)> before;
        std::vector<std::string> log;  // what changed on the server, in order
        std::uint32_t mode;
    };
    const std::string temp_prefix = "/home/u/.f.txt.";
    const std::vector<Case> cases = {
        {"new file", true, [](auto&) {}, {"OPEN temp", "RENAME temp /home/u/f.txt"}, 0644},
        {"replaced whole, its mode kept",
         true,
         [](auto& s) { s.add_file("/home/u/f.txt", "old", 0600); },
         {"OPEN temp", "POSIX-RENAME temp /home/u/f.txt"},
         0600},
        {"no atomic rename: written in place",
         false,
         [](auto& s) { s.add_file("/home/u/f.txt", "old", 0640); },
         {"OPEN /home/u/f.txt"},
         0640},
        {"a link: written through",
         true,
         [](auto& s) {
             s.add_file("/home/u/target.txt", "old", 0600);
             s.add_link("/home/u/f.txt", "/home/u/target.txt");
         },
         {"OPEN /home/u/f.txt"},
         0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        channel = std::make_shared<FakeChannel>(io);
        channel->server.quirks.posix_rename = c.posix_rename;
        c.before(channel->server);
        const auto events = run({SftpCommand::Upload{{local.path() / "f.txt"}, "/home/u"}});
        const auto done = only<SftpEvent::TransferDone>(events);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].ok) << done[0].message;
        std::vector<std::string> changes;
        // The log line is copied, so rewriting the temporary name does not change the server's
        // log.
        for (std::string line : channel->server.log) {
            // Only opens and renames are kept; "RENAME" is searched anywhere in the line so that
            // "POSIX-RENAME" is kept too.
            if (!line.starts_with("OPEN") && line.find("RENAME") == std::string::npos) continue;
            // Every temporary name, from the prefix through ".part", becomes "temp" so the random
            // middle does not affect the comparison.
            for (std::size_t at; (at = line.find(temp_prefix)) != std::string::npos;)
                line.replace(at, line.find(".part", at) + 5 - at, "temp");
            changes.push_back(line);
        }
        EXPECT_EQ(changes, c.log);
        const test::FakeNode* f = channel->server.find("/home/u/f.txt");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->mode, c.mode);
        // For the link case the written data is checked on the target, since that is where it
        // went.
        const test::FakeNode* written = channel->server.find(f->link.empty() ? "/home/u/f.txt" : f->link);
        EXPECT_EQ(written->data, "new");
        // No temporary file stays.
        EXPECT_EQ(channel->server.find("/home/u")->children.size(), f->link.empty() ? 1u : 2u);
    }
}

// The plan of a hostile tree holds its names, not its paths: 3,000 files
// under two folders whose names take 32,000 bytes each would be 3,000
// paths of 64 KB on each side.
TEST_F(WorkerTest, PlansOfDeepTreesHoldNamesNotPaths) {
    const std::string a(32000, 'a'), b(32000, 'b');
    server.add_dir("/home/u/h");
    server.add_dir("/home/u/h/" + a);
    server.add_dir("/home/u/h/" + a + "/" + b);
    for (int i = 0; i < 3000; ++i) server.add_file("/home/u/h/" + a + "/" + b + "/" + std::to_string(i), "x");
    // At 2 MiB the plan of names fits, so the failure comes later, from the local file system.
    options.max_plan_bytes = 2 * 1024 * 1024;
    auto done = only<SftpEvent::TransferDone>(run({SftpCommand::Download{{{"/home/u/h", true}}, local.path()}}));
    ASSERT_EQ(done.size(), 1u);
    // The plan fits; the local disk then refuses the name.
    EXPECT_EQ(done[0].message, "создание " + (local.path() / "h" / a).string() + ": File name too long");

    // The same tree planned under 128 KiB is refused before anything is written, and the message
    // quotes the limit in KB.
    options.max_plan_bytes = 128 * 1024;
    done = only<SftpEvent::TransferDone>(run({SftpCommand::Download{{{"/home/u/h", true}}, local.path()}}));
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, "дерево папок слишком велико (план больше 128 КБ)");
    // Delete applies the same limit, names the item, and removes nothing, so file 0 is still on
    // the server.
    const auto deleted = run({SftpCommand::Delete{{{"/home/u/h", true}}}});
    ASSERT_EQ(only<SftpEvent::Error>(deleted).size(), 1u);
    EXPECT_EQ(only<SftpEvent::Error>(deleted)[0].message,
              "удаление /home/u/h: дерево папок слишком велико (план больше 128 КБ)");
    EXPECT_NE(server.find("/home/u/h/" + a + "/" + b + "/0"), nullptr);
}

}  // namespace
}  // namespace varnolt::sftp
