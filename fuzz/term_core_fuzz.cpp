// Host output of any shape, fed in pieces, mixed with resizes, display
// scrolling, selections and a search kept up to date: nothing may crash,
// leak or trip a sanitizer, and the search's matches stay in order and on
// lines that exist.
//
// The scroll-back is small and actions are rationed: a resize re-wraps all
// of the scroll-back, and with the full 10,000 lines (or a resize after
// every few bytes) every input would spend its time copying lines rather
// than reaching new states. Rows and columns still range widely, so wrapping,
// reflow and the scroll-back's ring (which fills after a few screens) are
// all reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "term/core/search.h"
#include "term/core/terminal.h"

using varnolt::term::Point;
using varnolt::term::Search;
using varnolt::term::SelectionKind;
using varnolt::term::Side;
using varnolt::term::Terminal;

namespace {
constexpr int kScrollback = 48;
constexpr size_t kActionEvery = 256;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // The first bytes steer the session; the rest is output from the host.
    const int cols = 2 + data[0] % 100;
    const int rows = 2 + data[1] % 40;
    const size_t piece = 1 + data[2] % 64;
    const uint8_t actions = data[3];
    data += 4;
    size -= 4;

    Terminal term(cols, rows, nullptr, kScrollback);
    // Two letters (wrapped lines and folded case meet often) or one.
    Search search;
    search.set_query(actions & 1 ? std::u32string(U"aB") : std::u32string(U"s"), actions & 2);
    size_t step = 0;
    for (size_t at = 0; at < size; at += piece) {
        const size_t end = std::min(at + piece, size);
        term.feed(reinterpret_cast<const char*>(data + at), end - at);
        // An action where a piece crosses a 256-byte mark, chosen by two
        // bits of `actions`: often enough to meet every state, rarely
        // enough that re-wrapping does not crowd out the parsing.
        if (at / kActionEvery == end / kActionEvery) continue;
        switch ((actions >> (step++ % 4 * 2)) & 3) {
            case 0:
                break;
            case 1:
                term.resize(2 + (data[at] % 120), 2 + (data[at] / 4 % 50));
                break;
            case 2:
                term.scroll_display(int(data[at] % 9) - 4);
                break;
            case 3: {
                auto kind = static_cast<SelectionKind>(data[at] % 4);
                Point a{int(data[at] % 7) - 3, int(data[at] / 3 % unsigned(term.cols()))};
                term.start_selection(kind, a, Side(data[at] & 1));
                term.update_selection({term.rows() - 1, term.cols() - 1}, Side::Right);
                std::string text = term.selection_text();
                (void)term.is_selected(0, 0);
                break;
            }
        }
        search.update(term);
        (void)term.take_replies();
    }
    // A notice after whatever the host left open.
    term.cancel_sequence();
    term.feed("\r\n\x1b[36m[varnolt]\x1b[0m x\r\n");
    // Everything the view reads must be in range.
    for (int r = 0; r < term.rows(); ++r) {
        for (const auto& cell : term.visible_row(r)) {
            std::string s;
            term.append_utf8(cell, s);
            (void)term.base_char(cell);
        }
    }
    Point c = term.cursor();
    if (c.line < 0 || c.line >= term.rows() || c.col < 0 || c.col >= term.cols()) __builtin_trap();
    search.update(term);
    const int64_t first = term.first_absolute_line(), end = first + term.history_size() + term.rows();
    for (size_t i = 0; i < search.matches().size(); ++i) {
        const auto& m = search.matches()[i];
        if (m.first_line < first || m.last_line >= end || m.last_line < m.first_line) __builtin_trap();
        if (i > 0 && !(search.matches()[i - 1] < m)) __builtin_trap();
    }
    return 0;
}
