// The SFTP client's packet decoder against anything a server could send: the
// first byte picks how the stream is cut into reads, the rest is the stream.
// Every packet the reader yields is decoded both as a reply and as VERSION.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sftp/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    varnolt::sftp::PacketReader reader;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.substr(at, piece));
        for (;;) {
            auto next = reader.next();
            if (!next || !*next) break;
            (void)varnolt::sftp::decode_response(**next);
            (void)varnolt::sftp::decode_version(**next);
        }
    }
    return 0;
}
