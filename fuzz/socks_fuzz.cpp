// Any bytes from a SOCKS client: the handshake reads a request, fails it or
// waits for more, never crashes and never holds more than its cap; and
// however the bytes are split, the outcome (state, target, replies, early
// data) is the one the whole input gives. The reason given for a failure
// may name a different rule (a name found too long at its end or before it
// ends), so only that it failed is compared.
//
// Input: the first byte sets the piece size of the split feed, the rest is
// what the client sends.
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssh/socks.h"

namespace {

using varnolt::socks::Handshake;

struct Outcome {
    Handshake::State state;
    std::string host;
    std::uint16_t port;
    std::string replies;
    std::string early;

    bool operator==(const Outcome&) const = default;
};

Outcome finish(Handshake& h, std::string replies) {
    replies += h.take_reply();
    Outcome o{h.state(), {}, 0, std::move(replies), h.take_early_data()};
    if (o.state == Handshake::State::Failed && *h.failure() == '\0') std::abort();
    if (o.state == Handshake::State::Connect) {
        o.host = h.host();
        o.port = h.port();
        if (o.host.empty() || o.host.size() > 255) std::abort();
        for (unsigned char c : o.host)
            if (c <= ' ' || c == 0x7f) std::abort();
        if (h.succeeded().empty() || h.refused().empty()) std::abort();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);

    Handshake whole;
    whole.feed(in);
    const Outcome a = finish(whole, {});

    Handshake split;
    std::string replies;
    for (std::size_t at = 0; at < in.size(); at += piece) {
        split.feed(in.substr(at, piece));
        // A client waits for the method choice: what the handshake has to
        // say is taken as it goes.
        replies += split.take_reply();
        if (split.state() == Handshake::State::Reading && replies.size() > 2) std::abort();
    }
    const Outcome b = finish(split, std::move(replies));
    if (!(a == b)) std::abort();
    return 0;
}
