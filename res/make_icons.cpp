// Build tool: writes the program's icon as files into a folder, for the
// Windows executable's resources (varnolt.ico) and the Linux package's icon
// theme (varnolt-<size>.png).
//   make_icons FOLDER
#include <cstdio>
#include <string>
#include <vector>

#include "shell/icon.h"
#include "shell/icon_files.h"

namespace {

bool write(const std::string& path, const varnolt::shell::Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace varnolt::shell;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<IcoImage> images;
    for (int size : kIcoSizes) {
        images.push_back({size, make_icon_rgba(size)});
        if (!write(dir + "/varnolt-" + std::to_string(size) + ".png", png_file(images.back().rgba, size, size))) {
            std::fprintf(stderr, "make_icons: cannot write into %s\n", dir.c_str());
            return 1;
        }
    }
    if (!write(dir + "/varnolt.ico", ico_file(images))) {
        std::fprintf(stderr, "make_icons: cannot write %s/varnolt.ico\n", dir.c_str());
        return 1;
    }
    return 0;
}
