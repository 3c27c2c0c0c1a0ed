// The icon as files for the system: PNG images (the Linux package's icon
// theme) and a Windows .ico holding several sizes (the executable's
// resource). Written by a small tool at build time, not by the program.
#pragma once

#include <cstdint>
#include <vector>

namespace varnolt::shell {

using Bytes = std::vector<std::uint8_t>;

// An RGBA image (straight alpha, top row first) as a PNG file. Deflate's
// stored blocks: an icon is small, and a compressor is not worth its code.
Bytes png_file(const Bytes& rgba, int width, int height);

// An .ico file of square RGBA images (sizes 1 to 256): the 256 one as PNG,
// the smaller ones as bitmaps.
struct IcoImage {
    int size = 0;
    Bytes rgba;
};
Bytes ico_file(const std::vector<IcoImage>& images);

// The sizes the executable carries: the shell's small and large icons at
// 100 to 200 % and Explorer's views.
inline constexpr int kIcoSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

}  // namespace varnolt::shell
