// Text with every word in a colour of its own: what e2e_bench's `cat` prints
// and term_core_bench feeds. Exactly `bytes` long (the last line cut short).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnolt::bench {

inline std::string coloured_text(std::size_t bytes, std::string_view line_end) {
    const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda"};
    std::string out;
    out.reserve(bytes + 128);
    for (unsigned n = 0; out.size() < bytes; ++n) {
        const std::size_t start = out.size();
        for (unsigned w = 0; out.size() - start < 90; ++w) {
            out += "\x1b[3" + std::to_string((n + w) % 8) + "m";
            out += words[(n * 7 + w) % 9];
            out += ' ';
        }
        out += "\x1b[0m";
        out += line_end;
    }
    out.resize(bytes);
    return out;
}

}  // namespace varnolt::bench
