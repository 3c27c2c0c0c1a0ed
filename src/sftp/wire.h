// SFTP version 3 packets (draft-ietf-secsh-filexfer-02): encoding of the
// requests the client sends and decoding of the replies a server sends.
//
// Every packet on the channel is a uint32 length, then that many bytes: a
// type byte and the payload. Numbers are big-endian; strings are a uint32
// length and the bytes. The server is not trusted: every size it controls
// has a cap below, and a reply that breaks one is an error, never a large
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace varnolt::sftp {

// ---- Caps on what the server controls -------------------------------------

// Longest packet accepted. OpenSSH's client refuses replies over 256 KiB, so
// servers that work with it stay below; more would only cost memory.
inline constexpr std::uint32_t kMaxPacket = 256 * 1024;
// Names in one NAME reply. OpenSSH sends 100; a packet cannot hold more than
// about 21,000 empty entries, so a larger count is a lie.
inline constexpr std::uint32_t kMaxNamesPerReply = 16 * 1024;
// Longest file name or path in a reply. No file system allows longer paths
// (PATH_MAX is 4096 on Linux, 32,767 UTF-16 units on Windows).
inline constexpr std::uint32_t kMaxName = 32 * 1024;
// Handles are opaque strings of at most 256 bytes.
inline constexpr std::uint32_t kMaxHandle = 256;
// Extended attribute pairs in one ATTRS block (each needs 8 bytes anyway).
inline constexpr std::uint32_t kMaxExtendedAttrs = 1024;
// Extension pairs in the VERSION reply.
inline constexpr std::uint32_t kMaxExtensions = 256;

// ---- Protocol numbers --------------------------------------------------------

inline constexpr std::uint32_t kVersion = 3;

enum class Type : std::uint8_t {
    Init = 1,
    Version = 2,
    Open = 3,
    Close = 4,
    Read = 5,
    Write = 6,
    Lstat = 7,
    Fstat = 8,
    Setstat = 9,
    Fsetstat = 10,
    Opendir = 11,
    Readdir = 12,
    Remove = 13,
    Mkdir = 14,
    Rmdir = 15,
    Realpath = 16,
    Stat = 17,
    Rename = 18,
    Status = 101,
    Handle = 102,
    Data = 103,
    Name = 104,
    Attrs = 105,
    Extended = 200,
    ExtendedReply = 201,
};

// Extensions of OpenSSH's server that we use, by the name its VERSION reply
// gives them.
inline constexpr std::string_view kPosixRename = "posix-rename@openssh.com";

// SSH_FXF_* open flags.
inline constexpr std::uint32_t kOpenRead = 0x01;
inline constexpr std::uint32_t kOpenWrite = 0x02;
inline constexpr std::uint32_t kOpenCreate = 0x08;
inline constexpr std::uint32_t kOpenTruncate = 0x10;
inline constexpr std::uint32_t kOpenExclusive = 0x20;

// SSH_FX_* status codes.
enum class StatusCode : std::uint32_t {
    Ok = 0,
    Eof = 1,
    NoSuchFile = 2,
    PermissionDenied = 3,
    Failure = 4,
    BadMessage = 5,
    NoConnection = 6,
    ConnectionLost = 7,
    OpUnsupported = 8,
};

// SSH_FILEXFER_ATTR_* flags.
inline constexpr std::uint32_t kAttrSize = 0x01;
inline constexpr std::uint32_t kAttrUidGid = 0x02;
inline constexpr std::uint32_t kAttrPermissions = 0x04;
inline constexpr std::uint32_t kAttrAcModTime = 0x08;
inline constexpr std::uint32_t kAttrExtended = 0x80000000u;

// POSIX file-type bits of the permissions field.
inline constexpr std::uint32_t kTypeMask = 0170000;
inline constexpr std::uint32_t kTypeDir = 0040000;
inline constexpr std::uint32_t kTypeLink = 0120000;
inline constexpr std::uint32_t kTypeRegular = 0100000;

struct Attrs {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> uid, gid;
    std::optional<std::uint32_t> permissions;
    std::optional<std::uint32_t> atime, mtime;

    bool is_dir() const { return permissions && (*permissions & kTypeMask) == kTypeDir; }
    bool is_link() const { return permissions && (*permissions & kTypeMask) == kTypeLink; }
    friend bool operator==(const Attrs&, const Attrs&) = default;
};

struct NameEntry {
    std::string name;  // the long name the server also sends is dropped
    Attrs attrs;
    friend bool operator==(const NameEntry&, const NameEntry&) = default;
};

// ---- Replies -----------------------------------------------------------------

struct VersionReply {
    std::uint32_t version = 0;
    std::vector<std::pair<std::string, std::string>> extensions;
    friend bool operator==(const VersionReply&, const VersionReply&) = default;
};
struct StatusReply {
    StatusCode code = StatusCode::Ok;
    std::string message;  // may be empty (old servers leave it out)
    friend bool operator==(const StatusReply&, const StatusReply&) = default;
};
struct HandleReply {
    std::string handle;
    friend bool operator==(const HandleReply&, const HandleReply&) = default;
};
struct DataReply {
    std::string data;
    friend bool operator==(const DataReply&, const DataReply&) = default;
};
struct NameReply {
    std::vector<NameEntry> entries;
    friend bool operator==(const NameReply&, const NameReply&) = default;
};
struct AttrsReply {
    Attrs attrs;
    friend bool operator==(const AttrsReply&, const AttrsReply&) = default;
};
using Reply = std::variant<StatusReply, HandleReply, DataReply, NameReply, AttrsReply>;

// A decoded reply to request `id`.
struct Response {
    std::uint32_t id = 0;
    Reply reply;
    friend bool operator==(const Response&, const Response&) = default;
};

// Decodes one packet body (type byte and payload, without the length) that
// answers a request. Errors name what was wrong; the stream stays in step
// (the packet's length was already known), so only this reply is lost.
Result<Response> decode_response(std::string_view packet);
// Decodes the VERSION packet body that answers INIT.
Result<VersionReply> decode_version(std::string_view packet);

// Splits the byte stream from the server into packet bodies. A length over
// kMaxPacket (or too short to hold a type) breaks the stream for good.
class PacketReader {
public:
    // Appends bytes from the channel.
    void feed(std::string_view bytes);
    // The next complete packet body, or none yet; an error once the stream
    // is broken (then always that error).
    Result<std::optional<std::string>> next();
    // Bytes held for a packet not yet complete.
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    std::optional<Error> broken_;
};

// ---- Requests ----------------------------------------------------------------

// Builds one request packet, length prefix included.
class PacketWriter {
public:
    explicit PacketWriter(Type type);
    PacketWriter& u8(std::uint8_t v);
    PacketWriter& u32(std::uint32_t v);
    PacketWriter& u64(std::uint64_t v);
    PacketWriter& string(std::string_view s);
    PacketWriter& attrs(const Attrs& a);
    // The finished packet (the length is filled in).
    std::string take();

private:
    std::string out_;
};

std::string encode_init();
// Requests whose payload is the id and one string (path or handle):
// CLOSE, LSTAT, OPENDIR, READDIR, REMOVE, RMDIR, REALPATH, STAT.
std::string encode_path_request(Type type, std::uint32_t id, std::string_view path);
std::string encode_open(std::uint32_t id, std::string_view path, std::uint32_t flags, const Attrs& attrs = {});
std::string encode_fsetstat(std::uint32_t id, std::string_view handle, const Attrs& attrs);
std::string encode_read(std::uint32_t id, std::string_view handle, std::uint64_t offset, std::uint32_t length);
// WRITE with `data`; appended to `out` so the caller's buffer can be reused.
void append_write(std::string& out, std::uint32_t id, std::string_view handle, std::uint64_t offset,
                  std::string_view data);
std::string encode_mkdir(std::uint32_t id, std::string_view path);
std::string encode_rename(std::uint32_t id, std::string_view from, std::string_view to);
// posix-rename@openssh.com: a rename that replaces `to` when it is there.
std::string encode_posix_rename(std::uint32_t id, std::string_view from, std::string_view to);

// The text of a failed status: the server's message when it gave one,
// otherwise a text for the code.
std::string status_text(const StatusReply& status);

}  // namespace varnolt::sftp
