// Helpers for reading a terminal's screen in tests.
#pragma once

#include <string>
#include <vector>

#include "term/core/terminal.h"

namespace varnolt::term::testing {

// Text of one grid line; never-written cells read as spaces, trailing spaces dropped.
inline std::string line_text(const Terminal& t, int line) {
    std::string s;
    for (const Cell& c : t.line(line)) {
        if (c.spacer()) continue;
        if (c.empty())
            s.push_back(' ');
        else
            t.append_utf8(c, s);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

inline std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
        s += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    } else {
        s += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
              char(0x80 | (cp & 0x3F))};
    }
    return s;
}

// The live screen, row by row.
inline std::vector<std::string> screen(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) rows.push_back(line_text(t, r));
    return rows;
}

}  // namespace varnolt::term::testing
