// The lines of one screen plus its scroll-back, in a ring.
//
// Coordinates: a screen row r is 0..rows-1 (top to bottom of the live screen).
// A grid line is the same for the screen and negative for the scroll-back:
// -history()..rows-1. A logical index counts from the oldest stored line.
// The ring holds history()+rows lines; scrolling the whole screen up only
// advances the ring's head, so no cell moves. Memory grows with use, up to
// (max_scrollback + rows) * cols cells.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "term/core/cell.h"

namespace varnolt::term {

class Grid {
public:
    Grid(int cols, int rows, int max_scrollback);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    int history() const { return count_ - rows_; }
    int max_scrollback() const { return max_scrollback_; }
    // Lines ever pushed into the scroll-back: a line's absolute number is
    // pushed() + grid line, stable while output scrolls.
    int64_t pushed() const { return pushed_; }

    Cell* row(int r) { return cells_.data() + physical(count_ - rows_ + r) * cols_; }
    const Cell* row(int r) const { return cells_.data() + physical(count_ - rows_ + r) * cols_; }
    const Cell* line(int grid_line) const { return row(grid_line); }
    // Whether a row continues on the next one (auto-wrap, not a line feed).
    bool wrapped(int grid_line) const { return wrapped_[physical(count_ - rows_ + grid_line)]; }
    void set_wrapped(int r, bool w) { wrapped_[physical(count_ - rows_ + r)] = w; }

    // Scroll rows top..bottom (inclusive) up by n; new rows are `blank`. When
    // the region is the whole screen and `to_history`, the lines leaving the
    // top go into the scroll-back. Returns the number of lines they moved
    // there (0 on a screen without scroll-back).
    int scroll_up(int top, int bottom, int n, Cell blank, bool to_history = true);
    void scroll_down(int top, int bottom, int n, Cell blank);
    void clear_row(int r, Cell blank);
    void clear_history();

    // New size. With reflow, wrapped lines are joined and re-wrapped at the
    // new width; the cursor (screen row/col, updated) stays on its character.
    void resize(int cols, int rows, bool reflow, int& cursor_row, int& cursor_col);

    // Visits every allocated cell (for dropping unused combined characters).
    template <class F>
    void for_each_cell(F&& f) {
        for (Cell& c : cells_) f(c);
    }

    size_t memory_bytes() const { return cells_.capacity() * sizeof(Cell) + wrapped_.capacity(); }

private:
    int physical(int logical) const {
        int p = head_ + logical;
        return p >= cap_ ? p - cap_ : p;
    }
    void grow_one();

    int cols_;
    int rows_;
    int max_scrollback_;
    std::vector<Cell> cells_;     // cap_ * cols_
    std::vector<uint8_t> wrapped_;  // per physical line
    int cap_ = 0;                 // lines allocated
    int head_ = 0;                // physical index of the oldest line
    int count_ = 0;               // lines in use (history + rows)
    int64_t pushed_ = 0;
};

}  // namespace varnolt::term
