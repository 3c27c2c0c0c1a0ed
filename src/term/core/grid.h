// The lines of one screen plus its scroll-back, in a ring.
//
// Coordinates: a screen row r is 0..rows-1 (top to bottom of the live screen).
// A grid line is the same for the screen and negative for the scroll-back:
// -history()..rows-1. A logical index counts from the oldest stored line.
// The ring holds history()+rows lines; scrolling the whole screen up only
// advances the ring's head, so no cell moves. Lines are allocated in blocks
// as they are first used, up to max_scrollback + rows lines; a block never
// moves, so growing copies nothing and leaves no freed copies behind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "term/core/cell.h"

namespace varnolt::term {

// How a line is drawn (DECSWL, DECDWL, DECDHL): a double-width line shows
// its first half of the columns at twice the width; a double-height line is
// the top or the bottom half of text twice as tall.
enum class LineSize : uint8_t { Single = 0, DoubleWidth = 1, DoubleTop = 2, DoubleBottom = 3 };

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

    Cell* row(int r) { return line_at(physical(count_ - rows_ + r)); }
    const Cell* row(int r) const { return line_at(physical(count_ - rows_ + r)); }
    const Cell* line(int grid_line) const { return row(grid_line); }
    // Whether a row continues on the next one (auto-wrap, not a line feed).
    bool wrapped(int grid_line) const { return flags_[physical(count_ - rows_ + grid_line)] & kWrapped; }
    void set_wrapped(int r, bool w) {
        uint8_t& f = flags_[physical(count_ - rows_ + r)];
        f = static_cast<uint8_t>(w ? f | kWrapped : f & ~kWrapped);
    }
    LineSize line_size(int grid_line) const {
        return static_cast<LineSize>(flags_[physical(count_ - rows_ + grid_line)] >> kSizeShift);
    }
    void set_line_size(int r, LineSize size) {
        uint8_t& f = flags_[physical(count_ - rows_ + r)];
        f = static_cast<uint8_t>((f & kWrapped) | static_cast<uint8_t>(size) << kSizeShift);
    }
    // Columns a line shows: half of them on a double-width or -height line.
    int line_cols(int grid_line) const {
        return line_size(grid_line) == LineSize::Single ? cols_ : std::max(1, cols_ / 2);
    }

    // Scroll rows top..bottom (inclusive) up by n; new rows are `blank`. When
    // the region is the whole screen and `to_history`, the lines leaving the
    // top go into the scroll-back. Returns the number of lines they moved
    // there (0 on a screen without scroll-back).
    int scroll_up(int top, int bottom, int n, Cell blank, bool to_history = true);
    void scroll_down(int top, int bottom, int n, Cell blank);
    void clear_row(int r, Cell blank);
    void clear_history();

    // New size. With reflow, wrapped lines are joined and re-wrapped at the
    // new width (and lose a double size); the cursor (screen row/col,
    // updated) stays on its character.
    // A cursor column of `cols` stands for the pending wrap after a full line,
    // on the way in and out. The screen's top stays where it was, so rows the
    // host cleared stay clear: lines move into the scroll-back only to keep
    // the cursor (and, where it fits, the text below it) on the screen, and
    // come back from it only by as many rows as the screen grew.
    void resize(int cols, int rows, bool reflow, int& cursor_row, int& cursor_col);

    // Visits every allocated cell (for dropping unused combined characters).
    template <class F>
    void for_each_cell(F&& f) {
        const size_t n = size_t(block_lines_) * size_t(cols_);
        for (auto& block : blocks_) {
            Cell* const cells = block.get();  // read once: the cells written could alias the pointer
            for (size_t i = 0; i < n; ++i) f(cells[i]);
        }
    }

    size_t allocated_cells() const { return blocks_.size() * size_t(block_lines_) * cols_; }
    size_t memory_bytes() const {
        return blocks_.size() * size_t(block_lines_) * cols_ * sizeof(Cell) + flags_.capacity();
    }

private:
    // Lines per block; a screen without much scroll-back (the alternate
    // screen has none) takes only what it can ever use.
    static constexpr int kBlockLines = 128;
    // A line's flags: wrapped, then its LineSize.
    static constexpr uint8_t kWrapped = 1;
    static constexpr int kSizeShift = 1;

    Cell* line_at(int phys) const {
        return blocks_[phys / block_lines_].get() + size_t(phys % block_lines_) * size_t(cols_);
    }
    void allocate(int lines);
    int physical(int logical) const {
        int p = head_ + logical;
        return p >= cap_ ? p - cap_ : p;
    }
    void grow_one();

    int cols_;
    int rows_;
    int max_scrollback_;
    int block_lines_ = kBlockLines;
    std::vector<std::unique_ptr<Cell[]>> blocks_;  // block_lines_ * cols_ cells each
    std::vector<uint8_t> flags_;                   // per physical line
    int cap_ = 0;                                  // lines allocated (whole blocks)
    int head_ = 0;                                 // physical index of the oldest line
    int count_ = 0;                                // lines in use (history + rows)
    int64_t pushed_ = 0;
};

}  // namespace varnolt::term
