/*
 * Converts between SFTP packets and bytes. PacketReader collects stream bytes and cuts out one
 * length-prefixed body at a time. decode_version and decode_response read each body through
 * Cursor, which checks every read against the data left and caps each string. Outgoing requests
 * are built big-endian by PacketWriter, whose four-byte length slot take() fills in. append_write
 * encodes a write straight into a caller's buffer instead.
 */
#include "sftp/wire.h"

#include <cstring>

namespace varnolt::sftp {
namespace {

constexpr const char* kMalformed = "сервер SFTP прислал повреждённый пакет";

// Bounds-checked reading of one packet body; every read fails once the data
// runs out, and the first failure sticks.
class Cursor {
public:
    explicit Cursor(std::string_view data) : data_(data) {}

    bool u8(std::uint8_t& v) {
        if (!need(1)) return false;
        v = static_cast<std::uint8_t>(data_[pos_++]);
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (!need(4)) return false;
        v = 0;
        // Big-endian: the bytes 00 00 01 02 give (1 << 8) | 2 = 258. u64 does the same over eight
        // bytes.
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_++]);
        return true;
    }
    bool u64(std::uint64_t& v) {
        if (!need(8)) return false;
        v = 0;
        for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<std::uint8_t>(data_[pos_++]);
        return true;
    }
    // A string of at most `cap` bytes; longer ones fail without reading them.
    bool string(std::string_view& s, std::uint32_t cap) {
        std::uint32_t n = 0;
        if (!u32(n)) return false;
        // The cap is checked before the bytes are. A huge length prefix is therefore recorded for
        // malformed(), and the cursor fails from here on without reaching need().
        if (n > cap) {
            too_long_ = n;
            ok_ = false;
            return false;
        }
        if (!need(n)) return false;
        s = data_.substr(pos_, n);
        pos_ += n;
        return true;
    }
    bool skip_string() {
        std::string_view ignored;
        // UINT32_MAX lets any length pass the cap, so only need() bounds it, against the bytes
        // actually left.
        return string(ignored, UINT32_MAX);
    }
    std::size_t remaining() const { return data_.size() - pos_; }
    bool at_end() const { return pos_ == data_.size(); }
    std::optional<std::uint32_t> too_long() const { return too_long_; }

private:
    // Once a read has failed, ok_ stays false and every later read fails too, even if bytes
    // remain. Callers may chain reads and check once.
    bool need(std::size_t n) {
        if (!ok_ || remaining() < n) {
            ok_ = false;
            return false;
        }
        return true;
    }
    std::string_view data_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    std::optional<std::uint32_t> too_long_;
};

// An overlong string gets its own message with its length; any other failure gets the generic one.
Error malformed(const Cursor& c) {
    if (auto n = c.too_long())
        return Error("сервер SFTP прислал слишком длинную строку (" + std::to_string(*n) + " байт)");
    return Error(kMalformed);
}

// Reads an attribute block: a flags word, then only the fields whose bits are set, in the order
// size, uid and gid, permissions, atime and mtime, extended pairs. Fields whose bits are clear
// keep their old values in `a`, and extended pairs are read and dropped.
bool read_attrs(Cursor& c, Attrs& a) {
    std::uint32_t flags = 0;
    if (!c.u32(flags)) return false;
    if (flags & kAttrSize) {
        std::uint64_t v = 0;
        if (!c.u64(v)) return false;
        a.size = v;
    }
    if (flags & kAttrUidGid) {
        std::uint32_t uid = 0, gid = 0;
        if (!c.u32(uid) || !c.u32(gid)) return false;
        a.uid = uid;
        a.gid = gid;
    }
    if (flags & kAttrPermissions) {
        std::uint32_t v = 0;
        if (!c.u32(v)) return false;
        a.permissions = v;
    }
    if (flags & kAttrAcModTime) {
        std::uint32_t at = 0, mt = 0;
        if (!c.u32(at) || !c.u32(mt)) return false;
        a.atime = at;
        a.mtime = mt;
    }
    if (flags & kAttrExtended) {
        std::uint32_t count = 0;
        if (!c.u32(count)) return false;
        // Each pair takes at least 8 bytes: a count beyond that is a lie.
        if (count > kMaxExtendedAttrs || count > c.remaining() / 8) return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!c.skip_string() || !c.skip_string()) return false;
    }
    return true;
}

}  // namespace

// Decodes one body as PacketReader hands it out, length prefix already removed.
Result<Response> decode_response(std::string_view packet) {
    Cursor c(packet);
    std::uint8_t type = 0;
    Response r;
    // Every reply starts with a type byte and the id of the request it answers; fewer than five
    // bytes is malformed.
    if (!c.u8(type) || !c.u32(r.id)) return Error(kMalformed);
    switch (static_cast<Type>(type)) {
        case Type::Status: {
            StatusReply s;
            std::uint32_t code = 0;
            if (!c.u32(code)) return Error(kMalformed);
            // The code is taken as sent, unchecked. status_text names the known codes and shows
            // any other by number.
            s.code = static_cast<StatusCode>(code);
            // Servers of the first drafts end here; the text is optional.
            if (!c.at_end()) {
                std::string_view message;
                if (!c.string(message, kMaxPacket)) return malformed(c);
                s.message.assign(message);
                // The language tag that follows is of no use.
            }
            r.reply = std::move(s);
            return r;
        }
        case Type::Handle: {
            std::string_view h;
            // A handle longer than kMaxHandle gets its own message; any other failure gets the
            // generic one.
            if (!c.string(h, kMaxHandle)) {
                if (c.too_long()) return Error("сервер SFTP прислал слишком длинный дескриптор");
                return Error(kMalformed);
            }
            r.reply = HandleReply{std::string(h)};
            return r;
        }
        case Type::Data: {
            std::string_view d;
            if (!c.string(d, kMaxPacket)) return malformed(c);
            r.reply = DataReply{std::string(d)};
            return r;
        }
        case Type::Name: {
            std::uint32_t count = 0;
            if (!c.u32(count)) return Error(kMalformed);
            // An entry takes at least 12 bytes (two empty strings, flags).
            if (count > kMaxNamesPerReply || count > c.remaining() / 12)
                return Error("сервер SFTP прислал неверное число имён (" + std::to_string(count) + ")");
            NameReply n;
            n.entries.reserve(count);
            // Each entry is a filename capped at kMaxName, a long listing line that is skipped,
            // and an attribute block.
            for (std::uint32_t i = 0; i < count; ++i) {
                std::string_view name;
                NameEntry e;
                if (!c.string(name, kMaxName)) {
                    if (auto len = c.too_long())
                        return Error("сервер SFTP прислал слишком длинное имя (" + std::to_string(*len) + " байт)");
                    return Error(kMalformed);
                }
                if (!c.skip_string() || !read_attrs(c, e.attrs)) return Error(kMalformed);
                e.name.assign(name);
                n.entries.push_back(std::move(e));
            }
            r.reply = std::move(n);
            return r;
        }
        case Type::Attrs: {
            AttrsReply a;
            if (!read_attrs(c, a.attrs)) return Error(kMalformed);
            r.reply = a;
            return r;
        }
        default:
            // Any other type is refused with its number, including Version or a request type sent
            // back.
            return Error("сервер SFTP прислал пакет неизвестного типа " + std::to_string(type));
    }
}

// Checks the reply to the init. Its type must be Version, then comes a version number, then name
// and data string pairs until the body ends. Each string is capped at kMaxName and the list at
// kMaxExtensions entries.
Result<VersionReply> decode_version(std::string_view packet) {
    Cursor c(packet);
    std::uint8_t type = 0;
    VersionReply v;
    if (!c.u8(type)) return Error(kMalformed);
    if (type != static_cast<std::uint8_t>(Type::Version))
        return Error("сервер SFTP ответил на приветствие пакетом типа " + std::to_string(type));
    if (!c.u32(v.version)) return Error(kMalformed);
    while (!c.at_end()) {
        std::string_view name, data;
        if (v.extensions.size() >= kMaxExtensions || !c.string(name, kMaxName) || !c.string(data, kMaxName))
            return Error(kMalformed);
        v.extensions.emplace_back(std::string(name), std::string(data));
    }
    return v;
}

// Ignored once broken. Consumed bytes are dropped only when all or at least 64 KiB were consumed.
// For example, with start_ at 70000 of 80000 bytes, 70000 are erased and 10000 kept.
void PacketReader::feed(std::string_view bytes) {
    if (broken_) return;
    // Drop what was consumed before growing, so the buffer holds at most
    // one packet and one read.
    if (start_ > 0 && (start_ == buffer_.size() || start_ >= 64 * 1024)) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

// Returns an empty optional until the length and the whole body have arrived. A length over
// kMaxPacket, or of zero (no room even for the type byte), breaks the reader for good: the buffer
// is cleared and every later call returns the same error.
Result<std::optional<std::string>> PacketReader::next() {
    if (broken_) return *broken_;
    if (buffered() < 4) return std::optional<std::string>();
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    const std::uint32_t length =
        (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    if (length > kMaxPacket) {
        broken_ = Error("сервер SFTP прислал пакет длиной " + std::to_string(length) + " байт (больше " +
                        std::to_string(kMaxPacket) + ")");
        buffer_.clear();
        start_ = 0;
        return *broken_;
    }
    if (length == 0) {
        broken_ = Error(kMalformed);
        buffer_.clear();
        start_ = 0;
        return *broken_;
    }
    // Example: a length of 9 needs 13 buffered bytes; with 10 the call returns empty and waits for
    // more feed().
    if (buffered() - 4 < length) return std::optional<std::string>();
    std::string body = buffer_.substr(start_ + 4, length);
    start_ += 4 + length;
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    return std::optional<std::string>(std::move(body));
}

// ---- Writer --------------------------------------------------------------------

PacketWriter::PacketWriter(Type type) {
    // Four placeholder bytes for the length, written by take() once the body is complete.
    out_.assign(4, '\0');
    out_.push_back(static_cast<char>(type));
}

PacketWriter& PacketWriter::u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xFF));
    return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((v >> shift) & 0xFF));
    return *this;
}

PacketWriter& PacketWriter::string(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    out_.append(s);
    return *this;
}

// Sets a flag bit only for fields present, and for uid/gid or atime/mtime only when both of the
// pair are. Fields are written in the order read_attrs expects. An empty Attrs gives a single zero
// flags word, and extended pairs are never written.
PacketWriter& PacketWriter::attrs(const Attrs& a) {
    std::uint32_t flags = 0;
    if (a.size) flags |= kAttrSize;
    if (a.uid && a.gid) flags |= kAttrUidGid;
    if (a.permissions) flags |= kAttrPermissions;
    if (a.atime && a.mtime) flags |= kAttrAcModTime;
    u32(flags);
    if (a.size) u64(*a.size);
    if (a.uid && a.gid) u32(*a.uid).u32(*a.gid);
    if (a.permissions) u32(*a.permissions);
    if (a.atime && a.mtime) u32(*a.atime).u32(*a.mtime);
    return *this;
}

// The length counts the body after its own four bytes. For the init packet, type byte plus version
// is 5, so the prefix is 00 00 00 05. The buffer is moved out.
std::string PacketWriter::take() {
    const auto n = static_cast<std::uint32_t>(out_.size() - 4);
    for (int i = 0; i < 4; ++i) out_[static_cast<std::size_t>(i)] = static_cast<char>((n >> (24 - 8 * i)) & 0xFF);
    return std::move(out_);
}

// The init carries the version where other requests carry a request id.
std::string encode_init() { return PacketWriter(Type::Init).u32(kVersion).take(); }

std::string encode_path_request(Type type, std::uint32_t id, std::string_view path) {
    return PacketWriter(type).u32(id).string(path).take();
}

std::string encode_open(std::uint32_t id, std::string_view path, std::uint32_t flags, const Attrs& attrs) {
    return PacketWriter(Type::Open).u32(id).string(path).u32(flags).attrs(attrs).take();
}

std::string encode_fsetstat(std::uint32_t id, std::string_view handle, const Attrs& attrs) {
    return PacketWriter(Type::Fsetstat).u32(id).string(handle).attrs(attrs).take();
}

std::string encode_read(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t length) {
    return PacketWriter(Type::Read).u32(id).string(handle).u64(offset).u32(length).take();
}

// Appends the packet in place to `out`. Body: type, id, handle length and handle, the 64-bit
// offset as two halves (high first), data length and data. Example: a 4-byte handle and 32768 data
// bytes give a body of 1+4+4+4+8+4+32768 = 32793, so 32797 bytes are appended.
void append_write(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                  std::string_view data) {
    const std::size_t body = 1 + 4 + 4 + handle.size() + 8 + 4 + data.size();
    const std::size_t at = out.size();
    out.resize(at + 4 + body);
    char* p = out.data() + at;
    auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<char>((v >> shift) & 0xFF);
    };
    put32(static_cast<std::uint32_t>(body));
    *p++ = static_cast<char>(Type::Write);
    put32(id);
    put32(static_cast<std::uint32_t>(handle.size()));
    std::memcpy(p, handle.data(), handle.size());
    p += handle.size();
    put32(static_cast<std::uint32_t>(offset >> 32));
    put32(static_cast<std::uint32_t>(offset));
    put32(static_cast<std::uint32_t>(data.size()));
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
}

std::string encode_mkdir(std::uint32_t id, std::string_view path) {
    return PacketWriter(Type::Mkdir).u32(id).string(path).attrs({}).take();
}

std::string encode_rename(std::uint32_t id, std::string_view from, std::string_view to) {
    return PacketWriter(Type::Rename).u32(id).string(from).string(to).take();
}

std::string encode_posix_rename(std::uint32_t id, std::string_view from, std::string_view to) {
    // An extended request: the extension's name comes first, then the two paths.
    return PacketWriter(Type::Extended).u32(id).string(kPosixRename).string(from).string(to).take();
}

// The server's own text wins. Without it, known codes are named and unknown ones shown by number.
std::string status_text(const StatusReply& s) {
    if (!s.message.empty()) return s.message;
    switch (s.code) {
        case StatusCode::Ok:
            return "успешно";
        case StatusCode::Eof:
            return "конец файла";
        case StatusCode::NoSuchFile:
            return "нет такого файла";
        case StatusCode::PermissionDenied:
            return "доступ запрещён";
        case StatusCode::Failure:
            return "ошибка на сервере";
        case StatusCode::BadMessage:
            return "сервер не понял запрос";
        case StatusCode::NoConnection:
            return "нет соединения";
        case StatusCode::ConnectionLost:
            return "соединение потеряно";
        case StatusCode::OpUnsupported:
            return "операция не поддерживается сервером";
    }
    return "ошибка SFTP " + std::to_string(static_cast<std::uint32_t>(s.code));
}

}  // namespace varnolt::sftp
