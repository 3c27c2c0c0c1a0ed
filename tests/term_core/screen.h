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

// The live screen, row by row.
inline std::vector<std::string> screen(const Terminal& t) {
    std::vector<std::string> rows;
    for (int r = 0; r < t.rows(); ++r) rows.push_back(line_text(t, r));
    return rows;
}

}  // namespace varnolt::term::testing
