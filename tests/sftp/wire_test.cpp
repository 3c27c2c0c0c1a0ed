// SFTP packets: replies decoded from hand-made bytes, each fed to the packet
// reader whole and split at every byte; hostile sizes refused; requests
// encoded byte for byte.
#include "sftp/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolt::sftp {
namespace {

// Builds bytes in the protocol's notation.
struct Bytes {
    std::string s;
    Bytes& u8(std::uint8_t v) {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& u32(std::uint32_t v) {
        // Writes the value most significant byte first, so 1000 becomes the bytes 00 00 03 E8.
        for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
        return *this;
    }
    // Writes the high 32 bits and then the low 32 bits, giving the same most-significant-first
    // order as u32.
    Bytes& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
    Bytes& str(std::string_view v) {
        u32(static_cast<std::uint32_t>(v.size()));
        s.append(v);
        return *this;
    }
    // With the length prefix.
    std::string packet() const { return Bytes().u32(static_cast<std::uint32_t>(s.size())).s + s; }
};

// Holds one reply body without its length prefix; the test adds the prefix through Bytes::packet
// before feeding it.
struct DecodeCase {
    const char* name;
    std::string body;
    std::optional<Response> expected;  // none: an error
    const char* error = "";            // a part of the error text
};

// A size of 0x100000001 needs more than 32 bits, so a decoder that kept only the low word would
// yield 1 and fail the comparison.
Attrs full_attrs() {
    Attrs a;
    a.size = 0x100000001ull;
    a.uid = 1000;
    a.gid = 100;
    a.permissions = 0100644;
    a.atime = 5;
    a.mtime = 1700000000;
    return a;
}

std::vector<DecodeCase> decode_cases() {
    std::vector<DecodeCase> c;
    c.push_back({"status with text", Bytes().u8(101).u32(7).u32(2).str("No such file").str("en").s,
                 Response{7, StatusReply{StatusCode::NoSuchFile, "No such file"}}});
    // Has only the status code and no message or language strings, and the expected reply has
    // empty text.
    c.push_back({"status of an early draft, no text", Bytes().u8(101).u32(8).u32(1).s,
                 Response{8, StatusReply{StatusCode::Eof, ""}}});
    c.push_back({"handle", Bytes().u8(102).u32(9).str(std::string("h\0x", 3)).s,
                 Response{9, HandleReply{std::string("h\0x", 3)}}});
    c.push_back({"data", Bytes().u8(103).u32(10).str(std::string("\0\1\2", 3)).s,
                 Response{10, DataReply{std::string("\0\1\2", 3)}}});
    c.push_back({"empty data", Bytes().u8(103).u32(11).str("").s, Response{11, DataReply{""}}});
    {
        Attrs only_size;
        only_size.size = 42;
        // The expected replies have no long names, and the third entry expects Attrs{} even though
        // its bytes carry one extended pair, so the comparison only sees the plain attribute
        // fields.
        NameReply n{{{"a.txt", only_size}, {"..", full_attrs()}, {"dir", Attrs{}}}};
        Bytes b;
        // Writes the type, the id, and a name count of 3 that matches the three entries written
        // below.
        b.u8(104).u32(12).u32(3);
        b.str("a.txt").str("-rw a.txt").u32(kAttrSize).u64(42);
        b.str("..").str("long").u32(kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime);
        b.u64(0x100000001ull).u32(1000).u32(100).u32(0100644).u32(5).u32(1700000000);
        b.str("dir").str("").u32(kAttrExtended).u32(1).str("vendor@x").str("data");
        c.push_back({"names with every kind of attributes", b.s, Response{12, n}});
    }
    {
        Bytes b;
        b.u8(105).u32(13).u32(kAttrSize | kAttrUidGid | kAttrPermissions | kAttrAcModTime);
        b.u64(0x100000001ull).u32(1000).u32(100).u32(0100644).u32(5).u32(1700000000);
        c.push_back({"attrs", b.s, Response{13, AttrsReply{full_attrs()}}});
    }
    // The handle is 257 bytes, one more than the 256-byte limit that the case name states.
    c.push_back({"handle longer than 256 bytes", Bytes().u8(102).u32(1).str(std::string(257, 'h')).s, std::nullopt,
                 "дескриптор"});
    // The count is 0xFFFFFFFF, but only one entry follows, and the error text must repeat the
    // count.
    c.push_back({"a name count of 4 G", Bytes().u8(104).u32(1).u32(0xFFFFFFFF).str("a").str("a").u32(0).s, std::nullopt,
                 "неверное число имён (4294967295)"});
    // The count is 2, but the bytes hold one entry, so the second entry would run past the
    // packet's end.
    c.push_back({"a name count larger than the packet", Bytes().u8(104).u32(1).u32(2).str("a").str("a").u32(0).s,
                 std::nullopt, "неверное число имён (2)"});
    // The error must report kMaxName + 1 bytes, which the expected text puts at 32769.
    c.push_back({"a name longer than any path",
                 Bytes().u8(104).u32(1).u32(1).str(std::string(kMaxName + 1, 'n')).str("").u32(0).s, std::nullopt,
                 "слишком длинное имя (32769 байт)"});
    c.push_back(
        {"a string running past the end", Bytes().u8(103).u32(1).u32(10).s + "abc", std::nullopt, "повреждённый"});
    c.push_back({"an attribute count that lies",
                 Bytes().u8(105).u32(1).u32(kAttrExtended).u32(1000).str("a").str("b").s, std::nullopt,
                 "повреждённый"});
    // kAttrSize calls for an 8-byte size, but only 4 bytes follow.
    c.push_back({"attributes cut short", Bytes().u8(105).u32(1).u32(kAttrSize).u32(1).s, std::nullopt, "повреждённый"});
    // After the type byte, a single byte remains where the 4-byte id should be.
    c.push_back({"no id", Bytes().u8(101).u8(0).s, std::nullopt, "повреждённый"});
    c.push_back({"a type no reply has", Bytes().u8(200).u32(1).s, std::nullopt, "неизвестного типа 200"});
    return c;
}

// Feeds `stream` in pieces of `piece` bytes (0: whole) and collects what the
// reader gives.
std::vector<Result<Response>> read_all(const std::string& stream, std::size_t piece) {
    PacketReader reader;
    std::vector<Result<Response>> out;
    std::size_t at = 0;
    while (at < stream.size()) {
        // A piece of 0 takes the whole stream in one feed. Otherwise the last piece is clipped to
        // what remains.
        const std::size_t n = piece == 0 ? stream.size() : std::min(piece, stream.size() - at);
        reader.feed(std::string_view(stream).substr(at, n));
        at += n;
        for (;;) {
            // On failure the reader's error is recorded and reading stops. An empty success means
            // the reader needs more bytes.
            auto next = reader.next();
            if (!next) {
                out.push_back(next.error());
                return out;
            }
            if (!*next) break;
            out.push_back(decode_response(**next));
        }
    }
    // After all packets are read, none of the fed bytes may be left in the reader.
    EXPECT_EQ(reader.buffered(), 0u);
    return out;
}

TEST(SftpWire, RepliesDecodeTheSameWholeAndSplitAtEveryByte) {
    for (const DecodeCase& c : decode_cases()) {
        SCOPED_TRACE(c.name);
        const std::string stream = Bytes{c.body}.packet();
        // Split at each byte (two pieces), and byte by byte. Long packets
        // are split at every byte near their ends and at a stride between.
        for (std::size_t split = 0; split <= stream.size();
             split += (split < 512 || stream.size() - split < 512) ? 1 : 997) {
            PacketReader reader;
            reader.feed(std::string_view(stream).substr(0, split));
            std::vector<Result<Response>> got;
            // Stops at the first error or missing packet. Reader errors are not added to got, so
            // any reader failure shows up as a count other than 1.
            auto drain = [&] {
                for (auto next = reader.next(); next && *next; next = reader.next())
                    got.push_back(decode_response(**next));
            };
            drain();
            reader.feed(std::string_view(stream).substr(split));
            drain();
            // Every case, including the malformed ones, must yield exactly one decoded result,
            // because framing uses only the outer length.
            ASSERT_EQ(got.size(), 1u) << "split at " << split;
            if (c.expected) {
                ASSERT_TRUE(got[0].ok()) << got[0].error().chain();
                EXPECT_EQ(*got[0], *c.expected);
            } else {
                ASSERT_FALSE(got[0].ok());
                EXPECT_NE(got[0].error().chain().find(c.error), std::string::npos) << got[0].error().chain();
            }
        }
        // The byte-by-byte pass goes through read_all, which also checks that nothing stays
        // buffered.
        const auto bytewise = read_all(stream, 1);
        ASSERT_EQ(bytewise.size(), 1u);
        EXPECT_EQ(bytewise[0].ok(), c.expected.has_value());
    }
}

TEST(SftpWire, SeveralPacketsInOneReadComeOutInOrder) {
    // Three framed packets are joined back to back. The first is a status with code 0 and empty
    // strings.
    const std::string stream = Bytes{Bytes().u8(101).u32(1).u32(0).str("").str("").s}.packet() +
                               Bytes{Bytes().u8(103).u32(2).str("xyz").s}.packet() +
                               Bytes{Bytes().u8(102).u32(3).str("h").s}.packet();
    // Pieces of 2 and 7 bytes cut through packet boundaries, so one feed can finish one packet and
    // start the next.
    for (std::size_t piece : {0u, 1u, 2u, 7u}) {
        const auto got = read_all(stream, piece);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0]->id, 1u);
        EXPECT_EQ(got[1]->id, 2u);
        EXPECT_EQ(std::get<DataReply>(got[1]->reply).data, "xyz");
        EXPECT_EQ(got[2]->id, 3u);
    }
}

TEST(SftpWire, LengthsBeyondTheCapOrZeroBreakTheStreamForGood) {
    struct Case {
        std::string prefix;
        const char* error;
    };
    // The cases are a length of all ones, one byte over kMaxPacket (262144), and zero.
    const Case cases[] = {
        {std::string("\xff\xff\xff\xff", 4), "длиной 4294967295 байт (больше 262144)"},
        {Bytes().u32(kMaxPacket + 1).s, "длиной 262145 байт"},
        {Bytes().u32(0).s, "повреждённый"},
    };
    for (const Case& c : cases) {
        PacketReader reader;
        // There are 100 bytes after the prefix, yet the reader must report the bad length without
        // buffering them.
        reader.feed(c.prefix + std::string(100, 'x'));
        auto first = reader.next();
        ASSERT_FALSE(first.ok());
        EXPECT_NE(first.error().chain().find(c.error), std::string::npos) << first.error().chain();
        // Nothing is buffered for the lying length, and nothing more comes.
        EXPECT_EQ(reader.buffered(), 0u);
        // Even a well-formed packet fed after the failure must still give an error, so the reader
        // stays broken.
        reader.feed(Bytes{Bytes().u8(103).u32(1).str("").s}.packet());
        EXPECT_FALSE(reader.next().ok());
    }
    // The largest allowed packet is read.
    PacketReader reader;
    // The body is 1 type byte + 4 id bytes + 4 length bytes + kMaxPacket - 9 data bytes, which
    // comes to exactly kMaxPacket.
    reader.feed(Bytes{Bytes().u8(103).u32(1).str(std::string(kMaxPacket - 9, 'd')).s}.packet());
    auto next = reader.next();
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next->has_value());
    // The packet that comes out is kMaxPacket bytes long, which is the body without its 4-byte
    // length prefix.
    EXPECT_EQ((*next)->size(), kMaxPacket);
}

TEST(SftpWire, VersionReplyWithExtensionsOrAnythingElse) {
    // This is a version reply with version 3 and two name/data pairs. The second pair has an empty
    // data string.
    auto v = decode_version(Bytes().u8(2).u32(3).str("limits@openssh.com").str("1").str("x").str("").s);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->version, 3u);
    ASSERT_EQ(v->extensions.size(), 2u);
    EXPECT_EQ(v->extensions[0].first, "limits@openssh.com");

    // A status-type body passed to decode_version is rejected, and the message names the type 101.
    auto wrong = decode_version(Bytes().u8(101).u32(0).u32(0).s);
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.error().message().find("типа 101"), std::string::npos);
    // An extension name with no data string after it makes the decode fail.
    EXPECT_FALSE(decode_version(Bytes().u8(2).u32(3).str("cut").s).ok());
}

TEST(SftpWire, RequestsAreEncodedAsTheProtocolLaysThemOut) {
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    };
    std::string write;
    // append_write adds the framed packet to an existing string instead of returning a new one.
    append_write(write, 9, "h1", 0x100000002ull, "abc");
    const Case cases[] = {
        {"init", encode_init(), Bytes{Bytes().u8(1).u32(3).s}.packet()},
        {"stat", encode_path_request(Type::Stat, 4, "/a b"), Bytes{Bytes().u8(17).u32(4).str("/a b").s}.packet()},
        {"open", encode_open(5, "f", kOpenWrite | kOpenCreate | kOpenTruncate),
         Bytes{Bytes().u8(3).u32(5).str("f").u32(0x1a).u32(0).s}.packet()},
        {"read", encode_read(6, "h1", 0x100000000ull, 65536),
         Bytes{Bytes().u8(5).u32(6).str("h1").u64(0x100000000ull).u32(65536).s}.packet()},
        {"write", write, Bytes{Bytes().u8(6).u32(9).str("h1").u64(0x100000002ull).str("abc").s}.packet()},
        {"mkdir", encode_mkdir(7, "d"), Bytes{Bytes().u8(14).u32(7).str("d").u32(0).s}.packet()},
        {"rename", encode_rename(8, "a", "b"), Bytes{Bytes().u8(18).u32(8).str("a").str("b").s}.packet()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(SftpWire, StatusTextsPreferTheServersMessage) {
    EXPECT_EQ(status_text({StatusCode::PermissionDenied, "Permission denied"}), "Permission denied");
    EXPECT_EQ(status_text({StatusCode::PermissionDenied, ""}), "доступ запрещён");
    EXPECT_EQ(status_text({static_cast<StatusCode>(77), ""}), "ошибка SFTP 77");
}

}  // namespace
}  // namespace varnolt::sftp
