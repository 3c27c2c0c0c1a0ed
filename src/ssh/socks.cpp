/*
 * Parses the client's opening bytes of a SOCKS4, SOCKS4a or SOCKS5 CONNECT request into a host and
 * port, queueing the replies the client must get. feed() buffers the bytes and calls step() until
 * no progress is made. step() handles one stage at a time: the version byte, the SOCKS5 greeting,
 * then the request. Every rule broken goes through fail(), which also ends all later parsing.
 * succeeded() and refused() build the final reply for whichever version was seen.
 */
#include "ssh/socks.h"

#include <cstdio>
#include <utility>

namespace varnolt::socks {

namespace {

constexpr std::uint8_t kSocks5 = 5, kSocks4 = 4;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kNoAuth = 0, kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kIpv4 = 1, kDomain = 3, kIpv6 = 4;
// SOCKS5 replies.
constexpr std::uint8_t kSucceeded = 0, kGeneralFailure = 1, kConnectionRefused = 5, kCommandNotSupported = 7,
                       kAddressNotSupported = 8;
// SOCKS4 replies.
constexpr std::uint8_t kGranted = 0x5A, kRejected = 0x5B;

// Reads as unsigned so bytes above 0x7F compare and shift correctly; there is no bounds check, so
// every caller first checks buffer_ is long enough.
std::uint8_t byte(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// Ten bytes: VER, REP, RSV, ATYP=IPv4, four address bytes and two port bytes.
std::string socks5_reply(std::uint8_t code) {
    // The bound address is not ours to tell (it is on the server): zeros.
    return std::string{char(kSocks5), char(code), 0, char(kIpv4), 0, 0, 0, 0, 0, 0};
}

// Eight bytes: a zero reply version, the code, then port and address.
std::string socks4_reply(std::uint8_t code) { return std::string{0, char(code), 0, 0, 0, 0, 0, 0}; }

}  // namespace

// Appends rather than replaces, so a method choice already queued is still sent ahead of the
// failure reply.
Handshake::State Handshake::fail(const char* why, std::string reply) {
    failure_ = why;
    reply_ += reply;
    buffer_.clear();
    return state_ = State::Failed;
}

Handshake::State Handshake::feed(std::string_view bytes) {
    if (state_ != State::Reading) {
        // After the request, bytes the client sent without waiting are kept as early data; after a
        // failure they are dropped.
        if (state_ == State::Connect) early_.append(bytes);
        return state_;
    }
    buffer_.append(bytes);
    // A single feed can hold the greeting and the request together. The loop steps again while the
    // state, the buffer size or the method flag changed, and stops when a step changes none of
    // them.
    for (;;) {
        const State before = state_;
        const std::size_t size = buffer_.size();
        const bool chosen = method_chosen_;
        step();
        if (state_ != State::Reading) break;
        if (state_ == before && buffer_.size() == size && method_chosen_ == chosen) break;  // needs more
    }
    // Caps what a client that never completes its request can make us hold.
    if (state_ == State::Reading && buffer_.size() > kMaxHandshake) return fail("слишком длинный запрос SOCKS");
    // The request is already erased from buffer_, so what remains is early data.
    if (state_ == State::Connect) early_ = std::exchange(buffer_, {});
    return state_;
}

Handshake::State Handshake::step() {
    if (buffer_.empty()) return state_;
    if (version_ == 0) {
        version_ = byte(buffer_, 0);
        if (version_ != kSocks5 && version_ != kSocks4) return fail("не SOCKS4 и не SOCKS5");
    }
    // Greeting example: 05 02 01 00 offers two methods; the 00 (no authentication) is found, 05 00
    // is queued and four bytes are erased.
    if (version_ == kSocks5 && !method_chosen_) {
        if (buffer_.size() < 2) return state_;
        const std::size_t methods = byte(buffer_, 1);
        if (buffer_.size() < 2 + methods) return state_;
        bool no_auth = false;
        for (std::size_t i = 0; i < methods; ++i) no_auth = no_auth || byte(buffer_, 2 + i) == kNoAuth;
        if (!no_auth) return fail("клиент SOCKS хочет аутентификацию", std::string{char(kSocks5), char(kNoAcceptableMethod)});
        reply_ += std::string{char(kSocks5), char(kNoAuth)};
        buffer_.erase(0, 2 + methods);
        method_chosen_ = true;
        // Still Reading; feed's loop sees method_chosen_ flip and steps again for the request.
        return state_;
    }
    if (version_ == kSocks5) {
        // VER CMD RSV ATYP ADDR PORT
        if (buffer_.size() < 5) return state_;
        // Five bytes are enough to read a domain name's length byte at index 4.
        if (byte(buffer_, 0) != kSocks5) return fail("не SOCKS5", socks5_reply(kGeneralFailure));
        if (byte(buffer_, 1) != kConnect) return fail("только CONNECT", socks5_reply(kCommandNotSupported));
        const std::uint8_t type = byte(buffer_, 3);
        std::size_t address = 0, start = 4;
        if (type == kIpv4) {
            address = 4;
        } else if (type == kIpv6) {
            address = 16;
        } else if (type == kDomain) {
            address = byte(buffer_, 4);
            start = 5;
            if (address == 0) return fail("пустое имя", socks5_reply(kAddressNotSupported));
        } else {
            return fail("неизвестный тип адреса", socks5_reply(kAddressNotSupported));
        }
        // For the domain "a.b": 5 + 3 + 2 = 10 bytes are needed.
        if (buffer_.size() < start + address + 2) return state_;
        if (type == kIpv4) {
            char text[16];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", byte(buffer_, 4), byte(buffer_, 5), byte(buffer_, 6),
                          byte(buffer_, 7));
            host_ = text;
        } else if (type == kIpv6) {
            std::string text;
            // Eight hex groups with no zero compression, so ::1 becomes 0:0:0:0:0:0:0:1.
            for (std::size_t i = 0; i < 16; i += 2) {
                char part[6];
                std::snprintf(part, sizeof part, "%x", (byte(buffer_, 4 + i) << 8) | byte(buffer_, 5 + i));
                text += (i ? ":" : "") + std::string(part);
            }
            host_ = text;
        } else {
            host_ = buffer_.substr(start, address);
            for (unsigned char ch : host_)
                if (ch <= ' ' || ch == 0x7f) return fail("недопустимое имя", socks5_reply(kAddressNotSupported));
        }
        // Big-endian: bytes 01 BB give port 443.
        port_ = static_cast<std::uint16_t>((byte(buffer_, start + address) << 8) | byte(buffer_, start + address + 1));
        buffer_.erase(0, start + address + 2);
        return state_ = State::Connect;
    }
    // SOCKS4: VER CMD PORT(2) IP(4) USERID NUL [DOMAIN NUL when IP is 0.0.0.x, x != 0]
    if (buffer_.size() < 8) return state_;
    if (byte(buffer_, 1) != kConnect) return fail("только CONNECT", socks4_reply(kRejected));
    // The user id starts after the fixed eight bytes and ends at the first NUL.
    const std::size_t user_end = buffer_.find('\0', 8);
    if (user_end == std::string::npos) {
        if (buffer_.size() - 8 > kMaxUserId) return fail("слишком длинный user id", socks4_reply(kRejected));
        return state_;
    }
    if (user_end - 8 > kMaxUserId) return fail("слишком длинный user id", socks4_reply(kRejected));
    // An address of 0.0.0.x with x nonzero marks SOCKS4a: a name follows the user id.
    const bool named = byte(buffer_, 4) == 0 && byte(buffer_, 5) == 0 && byte(buffer_, 6) == 0 && byte(buffer_, 7) != 0;
    std::size_t end = user_end + 1;
    if (named) {
        const std::size_t name_end = buffer_.find('\0', end);
        if (name_end == std::string::npos) {
            if (buffer_.size() - end > 255) return fail("слишком длинное имя", socks4_reply(kRejected));
            return state_;
        }
        host_ = buffer_.substr(end, name_end - end);
        if (host_.empty() || host_.size() > 255) return fail("недопустимое имя", socks4_reply(kRejected));
        for (unsigned char ch : host_)
            if (ch <= ' ' || ch == 0x7f) return fail("недопустимое имя", socks4_reply(kRejected));
        end = name_end + 1;
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", byte(buffer_, 4), byte(buffer_, 5), byte(buffer_, 6),
                      byte(buffer_, 7));
        host_ = text;
    }
    // SOCKS4 carries the port before the address, at bytes 2 and 3.
    port_ = static_cast<std::uint16_t>((byte(buffer_, 2) << 8) | byte(buffer_, 3));
    buffer_.erase(0, end);
    return state_ = State::Connect;
}

// version_ is zero only before any byte arrived, which then yields the SOCKS4 form.
std::string Handshake::succeeded() const {
    return version_ == kSocks5 ? socks5_reply(kSucceeded) : socks4_reply(kGranted);
}

std::string Handshake::refused() const {
    return version_ == kSocks5 ? socks5_reply(kConnectionRefused) : socks4_reply(kRejected);
}

}  // namespace varnolt::socks
