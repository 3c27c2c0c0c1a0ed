// Selections: kept with absolute line numbers, so they stay on their text
// while output scrolls; resolved to a cell range whenever they change.
#include <algorithm>

#include "term/core/terminal.h"

namespace varnolt::term {

// Both ends are stored as absolute lines, with `grid().pushed()` added to the grid line. They
// start on the same cell and side, so a Simple selection started on a right half resolves to
// nothing: its first end moves one cell right, past its last end.
void Terminal::start_selection(SelectionKind kind, Point point, Side side) {
    const int64_t base = grid().pushed();
    selection_ = Selection{kind, base + point.line, base + point.line, point.col, point.col, side, side};
    resolve_selection();
}

// Only the end moves, and the start stays anchored; this does nothing when no selection exists.
void Terminal::update_selection(Point point, Side side) {
    if (!selection_) return;
    selection_->end_line = grid().pushed() + point.line;
    selection_->end_col = point.col;
    selection_->end_side = side;
    resolve_selection();
}

// A never-written cell reads as a space, so blank cells match a space in the separator list.
char32_t Terminal::base_char(int line, int col) const {
    const Cell& c = grid().line(line)[col];
    return c.empty() ? U' ' : base_char(c);
}

bool Terminal::is_separator(int line, int col) const {
    const Cell& c = grid().line(line)[col];
    if (c.spacer()) return false;  // half of a wide character, never a separator
    return separators_.find(base_char(line, col)) != std::u32string::npos;
}

// Moves left over word characters, across soft wraps.
Point Terminal::word_start(Point p) const {
    // A separator under the starting point forms a word of its own.
    if (is_separator(p.line, p.col)) return p;
    for (;;) {
        if (p.col > 0) {
            if (is_separator(p.line, p.col - 1)) return p;
            --p.col;
        } else if (p.line > -history_size() && line_wrapped(p.line - 1) && !is_separator(p.line - 1, cols() - 1)) {
            --p.line;
            p.col = cols() - 1;
        } else {
            return p;
        }
    }
}

Point Terminal::word_end(Point p) const {
    if (is_separator(p.line, p.col)) return p;
    for (;;) {
        if (p.col < cols() - 1) {
            if (is_separator(p.line, p.col + 1)) return p;
            ++p.col;
        } else if (p.line < rows() - 1 && line_wrapped(p.line) && !is_separator(p.line + 1, 0)) {
            ++p.line;
            p.col = 0;
        } else {
            return p;
        }
    }
}

void Terminal::resolve_selection() {
    // It is cleared first, so each early return below leaves nothing resolved.
    resolved_.reset();
    if (!selection_) return;
    const int64_t base = grid().pushed();
    const int top = -history_size(), bottom = rows() - 1, last_col = cols() - 1;
    struct End {
        Point p;
        Side side;
    };
    // An end above the scroll-back snaps to the top-left cell and one below the screen to the
    // bottom-right cell, so a range with one end scrolled away keeps the part that is still
    // present.
    auto to_grid = [&](int64_t abs, int col) {
        int64_t line = abs - base;
        if (line < top) return Point{top, 0};
        if (line > bottom) return Point{bottom, last_col};
        return Point{int(line), std::clamp(col, 0, last_col)};
    };
    End a{to_grid(selection_->start_line, selection_->start_col), selection_->start_side};
    End b{to_grid(selection_->end_line, selection_->end_col), selection_->end_side};
    if (selection_->start_line - base < top && selection_->end_line - base < top) return;  // scrolled away
    Point first, last;
    bool block = false;
    switch (selection_->kind) {
        case SelectionKind::Simple: {
            // Points order by line and then by column, so after the swap `a` is the earlier end.
            if (b.p < a.p) std::swap(a, b);
            first = a.p, last = b.p;
            if (a.side == Side::Right) {
                // Excluding a first cell that sits in the last column moves the start to column 0
                // of the next line; the last end steps back across a line start in the same way.
                if (++first.col > last_col) first = {first.line + 1, 0};
            }
            if (b.side == Side::Left) {
                if (--last.col < 0) last = {last.line - 1, last_col};
            }
            // Both ends on the same cell with both halves excluded leaves an empty range, and then
            // nothing is resolved.
            if (last < first) return;
            break;
        }
        case SelectionKind::Semantic:
            if (b.p < a.p) std::swap(a, b);
            first = word_start(a.p);
            last = word_end(b.p);
            break;
        case SelectionKind::Lines:
            if (b.p < a.p) std::swap(a, b);
            // Both ends grow to cover whole wrapped paragraphs, upward through rows that soft-wrap
            // into the first one and downward while rows keep wrapping.
            first = {a.p.line, 0};
            while (first.line > top && line_wrapped(first.line - 1)) --first.line;
            last = {b.p.line, last_col};
            while (last.line < bottom && line_wrapped(last.line)) ++last.line;
            break;
        case SelectionKind::Block: {
            // A block takes the rectangle spanned by both ends, and the sides play no part.
            first = {std::min(a.p.line, b.p.line), std::min(a.p.col, b.p.col)};
            last = {std::max(a.p.line, b.p.line), std::max(a.p.col, b.p.col)};
            block = true;
            break;
        }
    }
    // Never split a wide character.
    if (first.col > 0 && grid().line(first.line)[first.col].spacer()) --first.col;
    // Column 0 never holds a spacer to pull back from, and the last column has no spacer to extend
    // onto.
    if (last.col < last_col && grid().line(last.line)[last.col].wide()) ++last.col;
    // The range is stored in absolute lines as well, so it stays on its text while output scrolls.
    resolved_ = Resolved{base + first.line, base + last.line, first.col, last.col, block};
}

std::optional<SelectionRange> Terminal::selection_range() const {
    if (!resolved_) return std::nullopt;
    const int64_t base = grid().pushed();
    int64_t first = resolved_->first_line - base, last = resolved_->last_line - base;
    // Nothing is returned once the last line has left the scroll-back; a first line that has left
    // is clipped to the top row, at column 0 unless the selection is a block.
    if (last < -history_size()) return std::nullopt;
    SelectionRange r;
    r.first = first < -history_size() ? Point{-history_size(), resolved_->block ? resolved_->first_col : 0}
                                      : Point{int(first), resolved_->first_col};
    r.last = {int(last), resolved_->last_col};
    r.block = resolved_->block;
    return r;
}

bool Terminal::is_selected(int line, int col) const {
    if (!resolved_) return false;
    const int64_t abs = grid().pushed() + line;
    if (abs < resolved_->first_line || abs > resolved_->last_line) return false;
    // In a block every row uses the same columns; otherwise the column bounds apply only on the
    // first and last lines.
    if (resolved_->block) return col >= resolved_->first_col && col <= resolved_->last_col;
    if (abs == resolved_->first_line && col < resolved_->first_col) return false;
    if (abs == resolved_->last_line && col > resolved_->last_col) return false;
    return true;
}

std::string Terminal::selection_text() const {
    auto range = selection_range();
    if (!range) return {};
    std::string out;
    const int last_col = cols() - 1;
    for (int line = range->first.line; line <= range->last.line; ++line) {
        int from = range->block || line == range->first.line ? range->first.col : 0;
        int to = range->block || line == range->last.line ? range->last.col : last_col;
        const Cell* cells = grid().line(line);
        // A soft-wrapped row selected through its last column continues the same text, so it gets
        // neither trimming nor a newline.
        const bool soft = !range->block && line_wrapped(line) && to == last_col;
        size_t line_start = out.size();
        // Trailing trimming stops after the last cell holding anything other than a plain space or
        // a blank; a cluster counts as content even when it starts with a space.
        size_t keep = out.size();  // end of the text without trailing blanks
        for (int col = from; col <= to; ++col) {
            const Cell& c = cells[col];
            if (c.spacer()) continue;
            if (c.empty()) {
                out.push_back(' ');
                continue;
            }
            append_utf8(c, out);
            if (!(c.ch() == U' ' && !c.cluster())) keep = out.size();
        }
        // xterm drops the blanks at the end of a line, but not where the line
        // continues on the next row.
        if (!soft) out.resize(std::max(keep, line_start));
        if (line < range->last.line) {
            if (!soft) out.push_back('\n');
        }
    }
    // A Lines selection always ends in a newline, after its last line too.
    if (selection_->kind == SelectionKind::Lines) out.push_back('\n');
    return out;
}

}  // namespace varnolt::term
