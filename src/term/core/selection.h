// Selection kinds and grid points. A grid line is 0 for the top line of the
// live screen, negative in the scroll-back, at most rows-1.
#pragma once

#include <compare>

namespace varnolt::term {

struct Point {
    int line = 0;
    int col = 0;
    auto operator<=>(const Point&) const = default;
};

// Which half of a cell a selection end lies in. After ordering the two ends,
// a first end on the right half excludes its cell, a last end on the left half
// excludes its cell.
enum class Side { Left, Right };

enum class SelectionKind {
    Simple,    // character range
    Semantic,  // whole words, bounded by the word separators
    Lines,     // whole lines (a wrapped line counts as one)
    Block,     // the same column range on every line
};

// A selection resolved to cells, both ends inclusive, first <= last. For a
// block selection the columns of every line are first.col..last.col.
struct SelectionRange {
    Point first;
    Point last;
    bool block = false;
};

}  // namespace varnolt::term
