// The icon as files, read back the way a reader of each format would: the
// PNG's chunks and checksums and its image row by row, the .ico's directory
// and each entry's pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shell/icon.h"
#include "shell/icon_files.h"

namespace varnolt::shell {
namespace {

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths, CRCs and the IHDR
// size fields.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}
// Little-endian reads for the .ico directory and bitmap header; le32 joins two le16 halves, low
// half first.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// The standard CRC-32 that PNG uses: reflected polynomial, register started at all ones and
// inverted at the end, taken bit by bit.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

// The image of a PNG written with stored blocks, or an empty vector with a
// failure noted.
Bytes read_png(const Bytes& png, int& width, int& height) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_GE(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
    Bytes zlib;
    std::vector<std::string> order;
    // Each chunk is a 4-byte length, a 4-byte type, n data bytes and a 4-byte CRC, 12 + n bytes in
    // all; the loop stops once fewer than 12 bytes remain.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t n = be32(png, at);
        const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               png.begin() + static_cast<std::ptrdiff_t>(at + 8));
        // The CRC covers the type and the data but not the length, hence the start at at + 4 and a
        // span of n + 4.
        EXPECT_EQ(be32(png, at + 8 + n), crc32(png.data() + at + 4, n + 4)) << type;
        if (type == "IHDR") {
            // IHDR data begins with width and height, then bit depth and colour type at data
            // offsets 8 and 9 (at + 16 and at + 17).
            width = static_cast<int>(be32(png, at + 8));
            height = static_cast<int>(be32(png, at + 12));
            EXPECT_EQ(png[at + 16], 8);  // bits
            EXPECT_EQ(png[at + 17], 6);  // RGBA
        }
        // IDAT payloads are joined, since one zlib stream may be split across several chunks.
        if (type == "IDAT") zlib.insert(zlib.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                        png.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
        order.push_back(type);
        at += 12 + n;
    }
    EXPECT_EQ(order.front(), "IHDR");
    EXPECT_EQ(order.back(), "IEND");
    // zlib: header, stored blocks, Adler-32 of the data.
    EXPECT_EQ((zlib[0] * 256 + zlib[1]) % 31, 0);
    Bytes raw;
    std::size_t at = 2;
    // Bit 0 of a block header is the last-block flag; the byte shifted right must be 0, so the
    // type bits say stored. LEN and its ones' complement NLEN follow, then LEN bytes of data at at
    // + 5.
    for (bool last = false; !last;) {
        last = zlib[at] & 1;
        EXPECT_EQ(zlib[at] >> 1, 0) << "a stored block";
        const std::uint32_t n = le16(zlib, at + 1);
        EXPECT_EQ(le16(zlib, at + 3), ~n & 0xffff);
        raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(at + 5),
                   zlib.begin() + static_cast<std::ptrdiff_t>(at + 5 + n));
        at += 5 + n;
    }
    // Adler-32: a starts at 1 and sums the bytes, b sums each a, both mod 65521; the stream ends
    // with b then a, big-endian.
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t x : raw) a = (a + x) % 65521, b = (b + a) % 65521;
    EXPECT_EQ(be32(zlib, at), (b << 16) | a);
    // Rows: a filter byte (none) and the pixels.
    Bytes rgba;
    // A row is one filter byte plus four bytes per pixel: at width 16 that is 65 bytes, and 16
    // rows make 1040.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    EXPECT_EQ(raw.size(), (row + 1) * static_cast<std::size_t>(height));
    // The size check in the loop stops a short stream from being read past its end.
    for (std::size_t y = 0; y < static_cast<std::size_t>(height) && (y + 1) * (row + 1) <= raw.size(); ++y) {
        EXPECT_EQ(raw[y * (row + 1)], 0);
        rgba.insert(rgba.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * (row + 1) + 1),
                    raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * (row + 1)));
    }
    return rgba;
}

TEST(IconFiles, PngHoldsTheImageExactly) {
    // 256 x 256 is more than one stored block holds.
    for (int size : {1, 16, 256}) {
        const Bytes image = make_icon_rgba(size);
        int w = 0, h = 0;
        EXPECT_EQ(read_png(png_file(image, size, size), w, h), image) << size;
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
    }
}

// An .ico starts with a 6-byte header (reserved 0, type, image count), then one 16-byte directory
// entry per image.
TEST(IconFiles, IcoHoldsEverySizeAsAReaderFindsIt) {
    std::vector<IcoImage> images;
    for (int size : kIcoSizes) images.push_back({size, make_icon_rgba(size)});
    const Bytes ico = ico_file(images);
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(le16(ico, 0), 0u);
    EXPECT_EQ(le16(ico, 2), 1u);  // an icon, not a cursor
    ASSERT_EQ(le16(ico, 4), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Entry i sits at 6 + 16 * i: the third one at 38. Its bit count is at +6, data length at
        // +8 and file offset at +12.
        const std::size_t entry = 6 + 16 * i;
        const int size = images[i].size;
        SCOPED_TRACE(size);
        EXPECT_EQ(ico[entry], size == 256 ? 0 : size);  // 0 stands for 256
        EXPECT_EQ(ico[entry + 1], size == 256 ? 0 : size);
        EXPECT_EQ(le16(ico, entry + 6), 32u);
        const std::uint32_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
        ASSERT_LE(offset + length, ico.size());
        const Bytes data(ico.begin() + offset, ico.begin() + offset + length);
        // The 256 entry is stored as a whole PNG and decoded with read_png; smaller ones are
        // bitmaps.
        if (size == 256) {
            int w = 0, h = 0;
            EXPECT_EQ(read_png(data, w, h), images[i].rgba);
            continue;
        }
        // A bitmap: header (twice the height: image and mask), BGRA rows
        // bottom-up, then the mask.
        ASSERT_EQ(le32(data, 0), 40u);
        EXPECT_EQ(le32(data, 4), static_cast<std::uint32_t>(size));
        EXPECT_EQ(le32(data, 8), static_cast<std::uint32_t>(2 * size));
        EXPECT_EQ(le16(data, 14), 32u);
        // The AND mask has one bit per pixel with rows padded to four bytes: size 16 gives 4 bytes
        // a row, 64 in all; size 48 gives 8 a row, 384 in all.
        const std::size_t mask = static_cast<std::size_t>((size + 31) / 32 * 4) * static_cast<std::size_t>(size);
        ASSERT_EQ(data.size(), 40 + static_cast<std::size_t>(size) * size * 4 + mask);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const std::uint8_t* want = &images[i].rgba[(static_cast<std::size_t>(y) * size + x) * 4];
                // Row y of the image is stored at row size - 1 - y, and red and blue swap places
                // between RGBA and the stored BGRA.
                const std::uint8_t* got = &data[40 + (static_cast<std::size_t>(size - 1 - y) * size + x) * 4];
                ASSERT_TRUE(got[0] == want[2] && got[1] == want[1] && got[2] == want[0] && got[3] == want[3])
                    << x << "," << y;
            }
    }
}

// Counts pixels by colour only: greenish, mostly opaque ones for the chevron and strongly blue
// ones for the border, with a transparent first pixel.
TEST(IconFiles, EverySizeShowsThePromptOnTheSquare) {
    for (int size : kIcoSizes) {
        SCOPED_TRACE(size);
        const Bytes img = make_icon_rgba(size);
        ASSERT_EQ(img.size(), static_cast<std::size_t>(size) * size * 4);
        EXPECT_EQ(img[3], 0) << "a transparent corner";
        int green = 0, blue = 0;
        for (std::size_t p = 0; p < img.size(); p += 4) {
            green += img[p] < 0xa0 && img[p + 1] > 0xc0 && img[p + 3] > 0x80;  // chevron
            blue += img[p + 2] > img[p] + 0x60 && img[p + 3] > 0x60;             // border
        }
        EXPECT_GT(green, size / 4);
        EXPECT_GT(blue, size);
    }
}

}  // namespace
}  // namespace varnolt::shell
