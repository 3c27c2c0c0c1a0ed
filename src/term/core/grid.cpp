#include "term/core/grid.h"

#include <algorithm>
#include <cstring>

namespace varnolt::term {

Grid::Grid(int cols, int rows, int max_scrollback) : cols_(cols), rows_(rows), max_scrollback_(max_scrollback) {
    allocate(rows);
    count_ = rows;
}

// Fresh storage for at least `lines` lines, all blank; the ring starts empty.
void Grid::allocate(int lines) {
    blocks_.clear();
    block_lines_ = std::min(kBlockLines, max_scrollback_ + rows_);
    const int nblocks = (lines + block_lines_ - 1) / block_lines_;
    for (int b = 0; b < nblocks; ++b) blocks_.push_back(std::make_unique<Cell[]>(size_t(block_lines_) * cols_));
    cap_ = nblocks * block_lines_;
    flags_.assign(cap_, 0);
    head_ = 0;
    count_ = 0;
}

// One more block; only reached while the ring has never wrapped (head_ == 0),
// so the lines in use keep their places.
void Grid::grow_one() {
    blocks_.push_back(std::make_unique<Cell[]>(size_t(block_lines_) * cols_));
    cap_ += block_lines_;
    flags_.resize(cap_, 0);
}

void Grid::clear_row(int r, Cell blank) {
    Cell* p = row(r);
    if (blank == Cell{}) {
        std::memset(static_cast<void*>(p), 0, sizeof(Cell) * size_t(cols_));  // the common case, and much faster
    } else {
        std::fill(p, p + cols_, blank);
    }
    flags_[physical(count_ - rows_ + r)] = 0;
}

int Grid::scroll_up(int top, int bottom, int n, Cell blank, bool to_history) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return 0;
    if (top == 0 && bottom == rows_ - 1 && (to_history || max_scrollback_ == 0)) {
        const int max_lines = max_scrollback_ + rows_;
        int added = 0;
        for (int k = 0; k < n; ++k) {
            if (count_ < max_lines) {
                if (count_ == cap_) grow_one();
                ++count_;
                ++added;
            } else {
                head_ = head_ + 1 == cap_ ? 0 : head_ + 1;  // the oldest line is reused
            }
            clear_row(rows_ - 1, blank);
        }
        pushed_ += added;
        // When the scroll-back is full, lines still leave the screen into it
        // (and the oldest leave it): count them as pushed for stable numbering.
        if (max_scrollback_ > 0) pushed_ += n - added;
        return max_scrollback_ > 0 ? n : 0;
    }
    for (int r = top; r + n <= bottom; ++r) {
        std::memcpy(row(r), row(r + n), sizeof(Cell) * cols_);
        flags_[physical(count_ - rows_ + r)] = flags_[physical(count_ - rows_ + r + n)];
    }
    for (int r = bottom - n + 1; r <= bottom; ++r) clear_row(r, blank);
    return 0;
}

void Grid::scroll_down(int top, int bottom, int n, Cell blank) {
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    for (int r = bottom; r - n >= top; --r) {
        std::memcpy(row(r), row(r - n), sizeof(Cell) * cols_);
        flags_[physical(count_ - rows_ + r)] = flags_[physical(count_ - rows_ + r - n)];
    }
    for (int r = top; r < top + n; ++r) clear_row(r, blank);
}

void Grid::clear_history() {
    std::vector<Cell> screen(size_t(rows_) * cols_);
    std::vector<uint8_t> flags(rows_);
    for (int r = 0; r < rows_; ++r) {
        std::memcpy(screen.data() + size_t(r) * cols_, row(r), sizeof(Cell) * cols_);
        flags[r] = flags_[physical(count_ - rows_ + r)];
    }
    allocate(rows_);
    count_ = rows_;
    for (int r = 0; r < rows_; ++r) {
        std::memcpy(row(r), screen.data() + size_t(r) * cols_, sizeof(Cell) * cols_);
        flags_[physical(r)] = flags[r];
    }
}

namespace {
struct Line {
    std::vector<Cell> cells;
    bool wrapped = false;
    uint8_t size = 0;  // LineSize, kept where lines are not re-wrapped
};

bool blank_cell(const Cell& c) { return c == Cell{}; }

bool blank_line(const Line& l) { return !l.wrapped && std::all_of(l.cells.begin(), l.cells.end(), blank_cell); }
}  // namespace

void Grid::resize(int cols, int rows, bool reflow, int& cursor_row, int& cursor_col) {
    const int history = count_ - rows_;
    const int cursor_logical = history + cursor_row;
    std::vector<Line> out;
    out.reserve(count_);
    int new_cursor_line = 0, new_cursor_col = 0;
    int screen_top = history;  // the output line the screen's top row starts

    if (reflow && cols != cols_) {
        std::vector<Cell> para;
        for (int l = 0; l < count_;) {
            para.clear();
            int cursor_off = -1;
            int top_off = -1;
            // One paragraph: a line and the lines it wraps into.
            for (;;) {
                const Cell* p = line_at(physical(l));
                if (l == cursor_logical) cursor_off = int(para.size()) + cursor_col;
                if (l == history) top_off = int(para.size());
                para.insert(para.end(), p, p + cols_);
                bool w = flags_[physical(l)] & kWrapped;
                ++l;
                if (!w || l == count_) break;
            }
            // Trailing never-written cells of a hard line end carry nothing.
            size_t len = para.size();
            while (len > 0 && blank_cell(para[len - 1])) --len;
            if (cursor_off >= 0 && size_t(cursor_off) >= len) len = std::min(para.size(), size_t(cursor_off));
            int col = 0;
            out.push_back(Line{std::vector<Cell>(cols), false});
            if (top_off == 0) screen_top = int(out.size()) - 1;
            for (size_t i = 0; i < len; ++i) {
                const Cell& c = para[i];
                if (c.spacer()) {  // written with its wide character
                    if (int(i) == cursor_off) new_cursor_line = int(out.size()) - 1, new_cursor_col = col - 1;
                    continue;
                }
                // The blank left at the end of a row when a wide character did
                // not fit is not part of the text.
                if (i % cols_ == size_t(cols_ - 1) && i + 1 < len && para[i + 1].wide() && c.empty()) continue;
                int w = c.wide() ? 2 : 1;
                if (col + w > cols) {
                    out.back().wrapped = true;
                    out.push_back(Line{std::vector<Cell>(cols), false});
                    col = 0;
                }
                if (top_off > 0 && int(i) >= top_off) {
                    screen_top = int(out.size()) - 1;
                    top_off = -1;
                }
                if (int(i) == cursor_off) new_cursor_line = int(out.size()) - 1, new_cursor_col = col;
                if (w == 2 && cols < 2) {
                    out.back().cells[col] = Cell{};  // cannot show it at all
                } else {
                    out.back().cells[col] = c;
                    if (w == 2) out.back().cells[col + 1] = para[i + 1 < para.size() ? i + 1 : i];
                }
                col += w;
            }
            // The top row held only blanks the reflow dropped: the paragraph's end.
            if (top_off > 0) screen_top = int(out.size()) - 1;
            if (cursor_off >= 0 && size_t(cursor_off) >= len) {
                // The cursor stands past the text: keep its distance.
                int extra = cursor_off - int(len);
                int pos = col + extra;
                // Right after a full line (a pending wrap) it stays there.
                while (pos > cols || (pos == cols && extra > 0)) {
                    out.back().wrapped = true;
                    out.push_back(Line{std::vector<Cell>(cols), false});
                    pos -= cols;
                }
                new_cursor_line = int(out.size()) - 1;
                new_cursor_col = pos;
            }
        }
    } else {
        for (int l = 0; l < count_; ++l) {
            const Cell* p = line_at(physical(l));
            const uint8_t f = flags_[physical(l)];
            Line line{std::vector<Cell>(cols), (f & kWrapped) != 0, static_cast<uint8_t>(f >> kSizeShift)};
            int n = std::min(cols, cols_);
            std::copy(p, p + n, line.cells.begin());
            if (n > 0 && line.cells[n - 1].wide() && cols < cols_) line.cells[n - 1] = Cell{};
            if (cols < cols_) line.wrapped = false;
            out.push_back(std::move(line));
        }
        new_cursor_line = cursor_logical;
        new_cursor_col = cursor_col;
    }

    // Blank lines below the cursor are the screen's unused bottom, not content.
    while (int(out.size()) > new_cursor_line + 1 && blank_line(out.back())) out.pop_back();
    const int last = int(out.size()) - 1;

    // The new screen's top line: where the old one started, minus what a
    // taller screen pulls back, moved down only as far as the cursor (and,
    // without losing the cursor, the text below it) needs.
    int top = std::min(screen_top, new_cursor_line);
    if (rows > rows_) top -= std::min(top, rows - rows_);
    top = std::max(top, std::min(new_cursor_line, last - rows + 1));
    top = std::max(top, 0);
    const int drop = std::max(0, top - max_scrollback_);
    const int new_history = top - drop;

    cols_ = cols;
    rows_ = rows;
    allocate(new_history + rows);
    count_ = new_history + rows;
    for (int l = 0; l < count_ && drop + l < int(out.size()); ++l) {
        const Line& src = out[drop + l];
        std::copy(src.cells.begin(), src.cells.end(), line_at(l));
        flags_[l] = static_cast<uint8_t>((src.wrapped ? kWrapped : 0) | src.size << kSizeShift);
    }
    cursor_row = std::clamp(new_cursor_line - top, 0, rows - 1);
    cursor_col = std::clamp(new_cursor_col, 0, cols);  // cols: just after a full line
}

}  // namespace varnolt::term
