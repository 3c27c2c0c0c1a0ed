// The SOCKS handshake of dynamic forwards, fed whole and split at every byte.
#include <gtest/gtest.h>

#include "ssh/socks.h"

namespace varnolt::socks {
namespace {

using State = Handshake::State;

// Each int is narrowed to one char, so zeros and values above 127 can be written as plain numbers;
// values must lie in 0..255.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
}

// One scenario: the bytes a client sends, the state they must end in, and, for Connect only, the
// target and whatever followed the request.
struct Case {
    const char* what;
    std::string input;
    State state;
    std::string host;
    std::uint16_t port;
    std::string reply;  // everything replied before the channel is opened
    std::string early;  // bytes past the request
};

// Ports are big-endian: 0x1F,0x90 is 0x1F90 = 8080 and 0,22 is 22. The last case stops five bytes
// into a nine-byte name, so it must still be Reading and have replied only to the greeting.
std::vector<Case> cases() {
    const std::string greeting = bytes({5, 2, 2, 0});  // offers user/password and none
    return {
        {"SOCKS5 with a domain name", greeting + bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0x1F, 0x90}),
         State::Connect, "localhost", 8080, bytes({5, 0}), ""},
        {"SOCKS5 with IPv4 and data sent early", greeting + bytes({5, 1, 0, 1, 10, 0, 0, 7, 0, 22}) + "SSH-2.0-x",
         State::Connect, "10.0.0.7", 22, bytes({5, 0}), "SSH-2.0-x"},
        {"SOCKS5 with IPv6", greeting + bytes({5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80}),
         State::Connect, "2001:db8:0:0:0:0:0:1", 80, bytes({5, 0}), ""},
        {"SOCKS4a with a name", bytes({4, 1, 0, 80, 0, 0, 0, 1}) + "user" + bytes({0}) + "example.org" + bytes({0}),
         State::Connect, "example.org", 80, "", ""},
        {"SOCKS4 with an address", bytes({4, 1, 0x01, 0xBB, 127, 0, 0, 1, 0}), State::Connect, "127.0.0.1", 443, "", ""},
        {"SOCKS5 without the no-auth method", bytes({5, 1, 2}), State::Failed, "", 0, bytes({5, 0xFF}), ""},
        {"SOCKS5 BIND", greeting + bytes({5, 2, 0, 1, 1, 2, 3, 4, 0, 1}), State::Failed, "", 0,
         bytes({5, 0}) + bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
        {"SOCKS5 unknown address type", greeting + bytes({5, 1, 0, 9, 1, 2}), State::Failed, "", 0,
         bytes({5, 0}) + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
        {"SOCKS5 name with a control character", greeting + bytes({5, 1, 0, 3, 3, 'a', '\n', 'b', 0, 80}),
         State::Failed, "", 0, bytes({5, 0}) + bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
        {"SOCKS4 BIND", bytes({4, 2, 0, 80, 1, 2, 3, 4, 0}), State::Failed, "", 0, bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}),
         ""},
        {"SOCKS4 user id without end", bytes({4, 1, 0, 80, 1, 2, 3, 4}) + std::string(300, 'u'), State::Failed, "", 0,
         bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), ""},
        {"neither version", "GET / HTTP/1.1\r\n", State::Failed, "", 0, "", ""},
        {"a request not yet whole", greeting + bytes({5, 1, 0, 3, 9}) + "local", State::Reading, "", 0,
         bytes({5, 0}), ""},
    };
}

// Feeds `input` in pieces cut at `cut` (and whole when cut is 0).
Handshake run(const std::string& input, std::size_t cut, std::string& reply) {
    // The reply is taken after each piece, so a reply produced after the first piece and one
    // produced after the second together must equal what a single feed produces.
    Handshake h;
    if (cut == 0) {
        h.feed(input);
        reply += h.take_reply();
    } else {
        h.feed(input.substr(0, cut));
        reply += h.take_reply();
        h.feed(input.substr(cut));
        reply += h.take_reply();
    }
    return h;
}

TEST(SocksHandshake, RequestsWholeAndSplitAtEveryByte) {
    for (const Case& c : cases()) {
        // Cut 0 feeds the whole input; every other cut leaves both pieces non-empty, so each byte
        // boundary is tried once.
        for (std::size_t cut = 0; cut < c.input.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut at " + std::to_string(cut));
            std::string reply;
            Handshake h = run(c.input, cut, reply);
            // ASSERT ends this cut on a wrong state, because host, port and early data only mean
            // something in Connect.
            ASSERT_EQ(h.state(), c.state);
            EXPECT_EQ(reply, c.reply);
            if (c.state == State::Connect) {
                EXPECT_EQ(h.host(), c.host);
                EXPECT_EQ(h.port(), c.port);
                EXPECT_EQ(h.take_early_data(), c.early);
            }
        }
    }
}

// The greeting 5,1,0 offers only the no-auth method, and the request follows in the same feed. The
// SOCKS5 replies carry address type 1 with a zeroed address and port; refusal differs only in the
// code, 5 instead of 0.
TEST(SocksHandshake, RepliesOnceTheChannelIsDecided) {
    Handshake five;
    five.feed(bytes({5, 1, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}));
    ASSERT_EQ(five.state(), State::Connect);
    EXPECT_EQ(five.succeeded(), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(five.refused(), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
    Handshake four;
    four.feed(bytes({4, 1, 0, 80, 1, 2, 3, 4, 0}));
    EXPECT_EQ(four.succeeded(), bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(four.refused(), bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
}

// The user id ends at once, but the name never gets its zero byte. Up to 100 feeds of 64 bytes
// (6400 in all) must drive the handshake to Failed instead of buffering without end.
TEST(SocksHandshake, EndlessInputIsCapped) {
    Handshake h;
    // A SOCKS4a name that never ends.
    h.feed(bytes({4, 1, 0, 80, 0, 0, 0, 1, 0}));
    for (int i = 0; i < 100 && h.state() == State::Reading; ++i) h.feed(std::string(64, 'n'));
    EXPECT_EQ(h.state(), State::Failed);
}

}  // namespace
}  // namespace varnolt::socks
