// A fuzz target without libFuzzer: runs LLVMFuzzerTestOneInput over files,
// and over every file in folders, given on the command line. The suite
// replays the stored corpora this way under its sanitizers (any compiler),
// and a profiler sees the target's own work without the fuzzer's.
//
//   <target>_replay [-repeat=N] FILE|FOLDER...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    long repeat = 1;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-repeat=", 8) == 0) {
            repeat = std::max(1L, std::atol(argv[i] + 8));
            continue;
        }
        const fs::path p = argv[i];
        if (fs::is_directory(p)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else {
            inputs.push_back(p);
        }
    }
    std::sort(inputs.begin(), inputs.end());  // the same order every run
    std::vector<std::string> data;
    for (const auto& p : inputs) {
        std::ifstream in(p, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", p.string().c_str());
            return 2;
        }
        data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (long r = 0; r < repeat; ++r)
        for (const auto& d : data) {
            // A copy of exactly the input's size, as libFuzzer passes it, so
            // a read past the end is caught.
            std::vector<unsigned char> copy(d.begin(), d.end());
            LLVMFuzzerTestOneInput(copy.data(), copy.size());
        }
    std::printf("%zu inputs, %ld times each\n", data.size(), repeat);
    return 0;
}
