#include "shell/icon_files.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace varnolt::shell {

namespace {

void put32be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put16le(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32le(Bytes& out, std::uint32_t v) {
    put16le(out, v & 0xffff);
    put16le(out, v >> 16);
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::uint32_t adler32(const Bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t x : data) {
        a = (a + x) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void chunk(Bytes& out, std::string_view type, const Bytes& body) {
    put32be(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, crc32(out.data() + start, out.size() - start));
}

// A zlib stream of stored blocks.
Bytes stored_zlib(const Bytes& raw) {
    constexpr std::size_t kBlock = 65535;  // the most a stored block holds
    Bytes out{0x78, 0x01};
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kBlock, raw.size() - at);
        out.push_back(at + n == raw.size() ? 1 : 0);  // last block?
        put16le(out, static_cast<std::uint32_t>(n));
        put16le(out, static_cast<std::uint32_t>(~n & 0xffff));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    put32be(out, adler32(raw));
    return out;
}

}  // namespace

Bytes png_file(const Bytes& rgba, int width, int height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    put32be(header, static_cast<std::uint32_t>(width));
    put32be(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter choice, no interlace
    chunk(out, "IHDR", header);
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    Bytes raw;
    raw.reserve((row + 1) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        const auto first = rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y));
        raw.insert(raw.end(), first, first + static_cast<std::ptrdiff_t>(row));
    }
    chunk(out, "IDAT", stored_zlib(raw));
    chunk(out, "IEND", {});
    return out;
}

namespace {

// A device-independent bitmap as an icon entry holds it: the header with
// twice the height (image and mask), the pixels bottom-up as BGRA, then the
// one-bit mask, all clear (the alpha channel decides).
Bytes icon_dib(const IcoImage& image) {
    const auto s = static_cast<std::uint32_t>(image.size);
    Bytes out;
    put32le(out, 40);  // header size
    put32le(out, s);
    put32le(out, 2 * s);
    put16le(out, 1);   // planes
    put16le(out, 32);  // bits per pixel
    for (int i = 0; i < 6; ++i) put32le(out, 0);  // no compression, sizes and palette left to the reader
    for (std::uint32_t y = s; y-- > 0;) {
        for (std::uint32_t x = 0; x < s; ++x) {
            const std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * s + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    const std::size_t mask_row = (s + 31) / 32 * 4;
    out.insert(out.end(), mask_row * s, 0);
    return out;
}

}  // namespace

Bytes ico_file(const std::vector<IcoImage>& images) {
    // The 256 one as PNG, as the system's own icons keep it (it is most of
    // the file); the small ones as bitmaps, which every reader knows.
    std::vector<Bytes> entries;
    for (const IcoImage& i : images) entries.push_back(i.size >= 256 ? png_file(i.rgba, i.size, i.size) : icon_dib(i));
    Bytes out;
    put16le(out, 0);  // reserved
    put16le(out, 1);  // an icon
    put16le(out, static_cast<std::uint32_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int s = images[i].size;
        out.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));  // 0 means 256
        out.push_back(static_cast<std::uint8_t>(s >= 256 ? 0 : s));
        out.push_back(0);   // no palette
        out.push_back(0);   // reserved
        put16le(out, 1);    // colour planes
        put16le(out, 32);   // bits per pixel
        put32le(out, static_cast<std::uint32_t>(entries[i].size()));
        put32le(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const Bytes& p : entries) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace varnolt::shell
