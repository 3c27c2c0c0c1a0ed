// The client over a fake channel to an in-memory server: pipelined requests
// matched by id in any order, replies split at every size, the window, and
// servers that break the protocol or go away.
#include "sftp/client.h"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "fake_channel.h"
#include "sftp/walk.h"

namespace varnolt::sftp {
namespace {

using test::FakeChannel;
using test::run_until_done;

// Byte i is (i*7 + i/251) & 0xFF. The i/251 term shifts the sequence every 251 bytes, so a chunk
// placed at the wrong offset fails the comparison. For example, i=1 gives 7 and i=251 gives
// (1757+1) & 0xFF = 222.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// The members are declared in this order, and C++ initialises them in that order. So io exists
// before the channel that takes it, and the channel exists before the client that holds it.
class ClientTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>(io);
    std::shared_ptr<Client> client = std::make_shared<Client>(channel, ClientOptions{std::chrono::milliseconds(300)});

    // A false result means the coroutine did not finish within run_until_done's limit, which is
    // why tests wrap run in ASSERT_TRUE.
    bool run(std::function<asio::awaitable<void>()> body) { return run_until_done(io, std::move(body)); }
};

TEST_F(ClientTest, PipelinedReadsMatchRepliesInAnyOrderAndSplitAtAnySize) {
    // A limit of 1 or 3 splits every 4-byte length prefix, 13 splits headers and bodies at odd
    // places, 4096 splits the large DATA replies, and SIZE_MAX hands out everything the server has
    // queued at once.
    for (std::size_t limit : {std::size_t(1), std::size_t(3), std::size_t(13), std::size_t(4096), SIZE_MAX}) {
        SCOPED_TRACE(limit);
        // Byte by byte is slow: a smaller file there.
        const std::string content = pattern(limit < 16 ? 20 * 1000 : 300 * 1000);
        // A fresh channel and client for each limit, so reverse_replies and read_limit stay out of
        // the fixture's channel.
        auto ch = std::make_shared<FakeChannel>(io);
        ch->server.add_file("/home/u/f", content);
        ch->server.quirks.reverse_replies = true;
        ch->read_limit = limit;
        auto c = std::make_shared<Client>(ch);
        std::string got;
        ASSERT_TRUE(run([&]() -> asio::awaitable<void> {
            EXPECT_TRUE((co_await c->start()).ok());
            auto handle = co_await c->open("/home/u/f", kOpenRead);
            EXPECT_TRUE(handle.ok());
            if (!handle) co_return;
            // Sixteen reads at once, answered last first.
            std::vector<Request> reads;
            // With 1500-byte chunks over 20000 bytes, the offsets run 0, 1500, ..., 21000: fifteen
            // reads. The read at 19500 gets the last 500 bytes, and the one at 21000 gets an EOF
            // status.
            const std::uint32_t chunk = limit < 16 ? 1500 : 32 * 1024;
            // The bound content.size() + chunk always adds one read at or past the end, so end of
            // file is exercised under every split.
            for (std::uint64_t off = 0; off < content.size() + chunk; off += chunk)
                reads.push_back(c->read(*handle, off, chunk));
            // Every read is sent before any wait, so all of them are still pending here.
            EXPECT_EQ(c->in_flight(), reads.size());
            // Waiting in send order while the server replies last first means the replies to later
            // requests arrive before earlier ones. Each must be matched to its request by id.
            for (const Request& r : reads) {
                co_await c->wait(r);
                // Even the read past the end is expected to be ok. Only DataReply entries add
                // bytes, so that read adds nothing to got.
                EXPECT_TRUE(r->reply.ok());
                if (auto* d = std::get_if<DataReply>(&*r->reply)) got += d->data;
            }
            EXPECT_TRUE((co_await c->close(*handle)).ok());
        }));
        EXPECT_EQ(got.size(), content.size());
        // Comparing with == inside EXPECT_TRUE reports a mismatch without printing both large
        // strings.
        EXPECT_TRUE(got == content);
        EXPECT_EQ(c->in_flight(), 0u);
        // abandoned stays false: split and reordered replies alone never make the client give up
        // the channel.
        EXPECT_FALSE(ch->abandoned);
    }
}

TEST_F(ClientTest, EveryOperationAgainstTheServer) {
    auto& s = channel->server;
    s.add_dir("/home/u/d");
    s.add_file("/home/u/d/a", "aaa");
    s.add_link("/home/u/d/l", "/home/u/d/a");
    s.quirks.readdir_batch = 1;  // one name per reply: the folder takes several READDIRs
    ASSERT_TRUE(run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE((co_await client->start()).ok());
        // "." resolves to the server's home, and "d/../d" collapses through the server's resolve
        // to home + "/d".
        EXPECT_EQ(*co_await client->realpath("."), "/home/u");
        EXPECT_EQ(*co_await client->realpath("d/../d"), "/home/u/d");
        auto entries = co_await read_folder(*client, "/home/u/d");
        EXPECT_TRUE(entries.ok());
        if (entries) {
            EXPECT_EQ(entries->size(), 2u);  // "." and ".." are left out
            EXPECT_EQ(entries->at(0).name, "a");
            EXPECT_EQ(entries->at(0).attrs.size, 3u);
            // READDIR attributes describe the entry itself, not its target, so the link keeps its
            // link type bits.
            EXPECT_TRUE(entries->at(1).attrs.is_link());
        }
        // stat follows the link to the file, so the permissions carry the regular-file type bit
        // 0100000.
        EXPECT_TRUE((co_await client->stat("/home/u/d/l"))->permissions.value_or(0) & 0100000);
        EXPECT_TRUE((co_await client->lstat("/home/u/d/l"))->is_link());
        // error().chain() here is exactly the message text the server put in its STATUS reply.
        EXPECT_EQ((co_await client->stat("/home/u/nope")).error().chain(), "No such file");
        EXPECT_TRUE((co_await client->mkdir("/home/u/new")).ok());
        // The second mkdir of the same path hits the server's existing-path check before anything
        // else.
        EXPECT_EQ((co_await client->mkdir("/home/u/new")).error().chain(), "File exists");
        EXPECT_TRUE((co_await client->rename("/home/u/new", "/home/u/renamed")).ok());
        EXPECT_TRUE((co_await client->rmdir("/home/u/renamed")).ok());
        EXPECT_TRUE((co_await client->remove("/home/u/d/l")).ok());
        // The file does not exist yet; a write open makes the server create it with mode 0644,
        // since no mode is given.
        auto h = co_await client->open("/home/u/w", kOpenWrite | kOpenCreate | kOpenTruncate);
        EXPECT_TRUE(h.ok());
        if (h) {
            // "hello " is six bytes, so the write at offset 6 follows it directly, making "hello
            // world".
            co_await client->wait(client->write(*h, 0, "hello "));
            co_await client->wait(client->write(*h, 6, "world"));
            EXPECT_TRUE((co_await client->close(*h)).ok());
        }
        // A file reaches OPENDIR's directory check and gets a FAILURE status with that message.
        EXPECT_EQ((co_await client->opendir("/home/u/w")).error().chain(), "Not a directory");
    }));
    // After run returns, the test checks the server's state directly.
    EXPECT_EQ(s.find("/home/u/w")->data, "hello world");
    EXPECT_EQ(client->in_flight(), 0u);
}

TEST_F(ClientTest, WritesWaitForTheWindowAndArriveWhole) {
    channel->server.add_file("/home/u/big", "");
    // About 1000 bytes of window covers the version exchange and the OPEN. After that, write()
    // returns 0 and the client has to hold the rest.
    channel->window = 1000;  // the version exchange and a little more
    const std::string data = pattern(200 * 1000);
    ASSERT_TRUE(run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE((co_await client->start()).ok());
        auto h = co_await client->open("/home/u/big", kOpenWrite);
        std::vector<Request> writes;
        // Four writes of 50000 bytes at offsets 0, 50000, 100000 and 150000, all queued before any
        // wait.
        for (std::size_t off = 0; off < data.size(); off += 50 * 1000)
            writes.push_back(client->write(*h, off, std::string_view(data).substr(off, 50 * 1000)));
        // The window is full: the rest waits in the client.
        EXPECT_GT(client->output_buffered(), 150u * 1000);
        // Widening the window alone wakes nothing. The signal tells the client to try writing
        // again.
        channel->window = SIZE_MAX;
        channel->signal()->notify();
        for (const Request& w : writes) {
            co_await client->wait(w);
            // as_status turns a reply into a Status, since a WRITE is answered by a STATUS reply
            // only.
            EXPECT_TRUE(Client::as_status(w->reply).ok());
        }
        EXPECT_EQ(client->output_buffered(), 0u);
    }));
    EXPECT_TRUE(channel->server.find("/home/u/big")->data == data);
}

// Prefixes body with its length as four big-endian bytes, the same framing Out::packet gives, so
// hand-made replies parse like real ones. A 9-byte body gets 00 00 00 09.
std::string packet(std::string body) {
    std::string len(4, '\0');
    for (int i = 0; i < 4; ++i) len[i] = static_cast<char>((body.size() >> (24 - 8 * i)) & 0xFF);
    return len + body;
}

TEST_F(ClientTest, ServersThatBreakTheProtocolFailEveryRequestAndLoseTheChannel) {
    using Trigger = std::function<asio::awaitable<Status>(Client&)>;
    const Trigger stat = [](Client& c) -> asio::awaitable<Status> {
        auto r = co_await c.stat("/home/u");
        if (!r) co_return r.error();
        co_return Status();
    };
    struct Case {
        const char* name;
        std::function<void(FakeChannel&)> setup;
        Trigger trigger;
        const char* error;
    };
    // Each case names a fault, how to cause it, the request that meets it, and the error chain
    // every request must then carry.
    const Case cases[] = {
        {"length of 4 GiB", [](FakeChannel& c) { c.server.quirks.huge_length = true; }, stat,
         "сервер SFTP прислал пакет длиной 4294967295 байт (больше 262144)"},
        {"READDIR count of 4 G", [](FakeChannel& c) { c.server.quirks.huge_count = true; },
         [](Client& c) -> asio::awaitable<Status> {
             auto h = co_await c.opendir("/home/u");
             if (!h) co_return h.error();
             auto batch = co_await c.readdir(*h);
             if (!batch) co_return batch.error();
             co_return Status();
         },
         "сервер SFTP прислал неверное число имён (4294967295)"},
        {"a reply to no request",
         [](FakeChannel& c) { c.deliver(packet(std::string("\x65\x00\x00\x03\xe7\x00\x00\x00\x00", 9))); }, stat,
         "сервер SFTP ответил на неизвестный запрос 999"},
        {"more data than asked",
         [](FakeChannel& c) {
             // ignore_read_length makes the server send the whole 100-byte file for a 10-byte
             // read.
             c.server.add_file("/home/u/f", std::string(100, 'x'));
             c.server.quirks.ignore_read_length = true;
         },
         [](Client& c) -> asio::awaitable<Status> {
             auto h = co_await c.open("/home/u/f", kOpenRead);
             if (!h) co_return h.error();
             Request r = c.read(*h, 0, 10);
             co_await c.wait(r);
             if (!r->reply) co_return r->reply.error();
             co_return Status();
         },
         "сервер SFTP прислал больше данных, чем было запрошено"},
    };
    // Each case gets its own channel and client, so a broken channel does not carry into the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ch = std::make_shared<FakeChannel>(io);
        auto cl = std::make_shared<Client>(ch);
        ASSERT_TRUE(run([&]() -> asio::awaitable<void> {
            EXPECT_TRUE((co_await cl->start()).ok());
            // setup runs after start, so the version exchange is normal and only the trigger's
            // requests meet the fault.
            c.setup(*ch);
            Status s = co_await c.trigger(*cl);
            EXPECT_FALSE(s.ok());
            if (!s) {
                EXPECT_EQ(s.error().chain(), c.error);
            }
            // Later requests fail at once with the same error.
            auto later = co_await cl->realpath(".");
            EXPECT_FALSE(later.ok());
            if (!later) {
                EXPECT_EQ(later.error().chain(), c.error);
            }
        }));
        // The client abandons the channel and leaves nothing in flight after a protocol error.
        EXPECT_TRUE(ch->abandoned);
        EXPECT_EQ(cl->in_flight(), 0u);
    }
}

TEST_F(ClientTest, VersionExchangeFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeChannel&)> setup;
        const char* error;
    };
    const Case cases[] = {
        {"version 2", [](FakeChannel& c) { c.server.quirks.version = 2; },
         "сервер SFTP предлагает версию протокола 2 вместо 3"},
        {"silence", [](FakeChannel& c) { c.server.quirks.silent = true; }, "сервер SFTP не ответил на приветствие"},
        {"text from a shell start-up file",
         [](FakeChannel& c) {
             // The silent server sends no VERSION, so the only bytes the client sees are this
             // text. Its first four bytes are taken as a packet length over the limit.
             c.server.quirks.silent = true;
             c.deliver("Welcome to the server!\n");
         },
         "сервер SFTP прислал пакет длиной 1466264675 байт (больше 262144)"},
        {"channel closed", [](FakeChannel& c) { c.close(); }, "канал SFTP закрыт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ch = std::make_shared<FakeChannel>(io);
        // Unlike the protocol cases, setup runs before the client exists, so the fault is already
        // in place when start sends INIT.
        c.setup(*ch);
        auto cl = std::make_shared<Client>(ch, ClientOptions{std::chrono::milliseconds(200)});
        ASSERT_TRUE(run([&]() -> asio::awaitable<void> {
            // A second call gives the first one's result.
            Status first = co_await cl->start();
            Status second = co_await cl->start();
            EXPECT_FALSE(first.ok());
            EXPECT_FALSE(second.ok());
            if (!first) {
                EXPECT_EQ(first.error().chain(), c.error);
            }
            if (!second) {
                EXPECT_EQ(second.error().chain(), c.error);
            }
        }));
        EXPECT_TRUE(ch->abandoned);
    }
}

TEST_F(ClientTest, AChannelThatEndsFailsTheRequestsInFlight) {
    channel->server.add_file("/home/u/f", pattern(1000 * 1000));
    // The fourth READ sets the server's ended flag and gets no reply. From then on, the channel's
    // writes fail and its reads return -1 once the buffered bytes are used up.
    channel->server.quirks.end_after_reads = 3;
    ASSERT_TRUE(run([&]() -> asio::awaitable<void> {
        EXPECT_TRUE((co_await client->start()).ok());
        auto h = co_await client->open("/home/u/f", kOpenRead);
        std::vector<Request> reads;
        // Eight 64 KiB reads at offsets 0 to 458752, all sent before any wait.
        for (int i = 0; i < 8; ++i) reads.push_back(client->read(*h, i * 65536ull, 65536));
        int ok = 0, failed = 0;
        for (const Request& r : reads) {
            co_await client->wait(r);
            if (r->reply.ok())
                ++ok;
            else if (r->reply.error().chain() == "канал SFTP закрыт")
                ++failed;
        }
        // Replies still unread when the channel ended may be lost with it.
        EXPECT_EQ(ok + failed, 8);
        // Only the first three reads can be answered before the server ends; the rest must fail
        // with the closed-channel error.
        EXPECT_LE(ok, 3);
    }));
    EXPECT_TRUE(channel->abandoned);
}

}  // namespace
}  // namespace varnolt::sftp
