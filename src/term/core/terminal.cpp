// The emulator's state and the screen helpers its handlers share. Printing
// lives in terminal_print.cpp, C0 controls and ESC sequences in
// terminal_esc.cpp, CSI in terminal_csi.cpp, modes in modes.cpp, SGR in
// sgr.cpp, OSC in osc.cpp, selection in selection.cpp.
#include "term/core/terminal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace varnolt::term {

namespace {

// Word separators for semantic selection.
constexpr std::u32string_view kDefaultSeparators = U",\u2502`|:\"' ()[]{}<>\t";

int clamp_size(int v, int max) { return std::clamp(v, 1, max); }

}  // namespace

Terminal::Terminal(int cols, int rows, std::unique_ptr<Listener> listener, int scrollback)
    : listener_(std::move(listener)),
      primary_(clamp_size(cols, kMaxCols), clamp_size(rows, kMaxRows), std::clamp(scrollback, 0, kScrollbackLines)),
      alt_(clamp_size(cols, kMaxCols), clamp_size(rows, kMaxRows), 0),
      separators_(kDefaultSeparators) {
    scroll_bottom_ = this->rows() - 1;
    reset_tabs();
}

Terminal::~Terminal() = default;

void Terminal::feed(const char* data, size_t n) {
    if (n == 0) return;
    clusters_.note_output(n);
    parser_.feed(data, n, *this);
    changed();
}

void Terminal::emit(EventKind kind, std::string_view text, int index) {
    if (listener_) listener_->on_event(Event{kind, text, index});
}

void Terminal::reply(std::string text) {
    if (outbox_.size() >= kMaxOutbox) outbox_.erase(outbox_.begin());
    outbox_.push_back(std::move(text));
}

Cell Terminal::blank() const {
    // Erased cells take the current background (xterm's back-colour erase).
    Cell c;
    c.bg = pen_.bg;
    return c;
}

char32_t Terminal::cluster_base(const Cell& cell) const {
    const std::u32string_view text = cluster(cell);
    return text.empty() ? U' ' : text[0];
}

void Terminal::append_utf8(const Cell& cell, std::string& out) const {
    if (cell.spacer() || cell.empty()) return;
    if (cell.cluster()) {
        for (char32_t cp : cluster(cell)) varnolt::append_utf8(out, cp);
    } else {
        varnolt::append_utf8(out, cell.ch());
    }
}

std::optional<uint32_t> Terminal::host_color(int index) const {
    if (index < 0 || index >= kHostColorCount || !host_color_set_[index]) return std::nullopt;
    return host_colors_[index];
}

void Terminal::scroll_display(int delta) {
    const int v = std::clamp(display_offset_ + delta, 0, history_size());
    if (v != display_offset_) {
        display_offset_ = v;
        changed();
    }
}

// --- Screen helpers -----------------------------------------------------------

void Terminal::move_to(int row, int col) {
    cursor_.row = std::clamp(row, 0, rows() - 1);
    cursor_.col = std::clamp(col, 0, row_cols(cursor_.row) - 1);
    cursor_.pending_wrap = false;
}

// The pending wrap taken: the row continues on the next one.
void Terminal::wrap_line() {
    grid().set_wrapped(cursor_.row, true);
    cursor_.col = 0;
    linefeed();
}

void Terminal::scroll_up(int n) {
    const int pushed = grid().scroll_up(scroll_top_, scroll_bottom_, n, blank());
    if (pushed > 0 && display_offset_ > 0) display_offset_ = std::min(display_offset_ + pushed, history_size());
}

void Terminal::scroll_down(int n) { grid().scroll_down(scroll_top_, scroll_bottom_, n, blank()); }

void Terminal::linefeed() {
    cursor_.pending_wrap = false;
    if (cursor_.row == scroll_bottom_) {
        scroll_up(1);
    } else if (cursor_.row < rows() - 1) {
        ++cursor_.row;
        fit_cursor_to_row();
    }
}

void Terminal::reverse_index() {
    cursor_.pending_wrap = false;
    if (cursor_.row == scroll_top_) {
        scroll_down(1);
    } else if (cursor_.row > 0) {
        --cursor_.row;
        fit_cursor_to_row();
    }
}

// Before a cell is overwritten: a wide character loses both halves.
void Terminal::fix_wide_at(Cell* row, int col) {
    const Cell& c = row[col];
    if (c.spacer() && col > 0) row[col - 1] = blank();
    if (c.wide() && col + 1 < cols()) row[col + 1] = blank();
}

void Terminal::erase_cells(int r, int from, int to, bool keep_wrap) {
    from = std::max(from, 0);
    to = std::min(to, cols() - 1);
    if (from > to) return;
    Cell* row = grid().row(r);
    fix_wide_at(row, from);
    fix_wide_at(row, to);
    std::fill(row + from, row + to + 1, blank());
    if (to == cols() - 1 && !keep_wrap) grid().set_wrapped(r, false);
}

void Terminal::clear_rows(int from, int to) {
    for (int r = from; r <= to; ++r) grid().clear_row(r, blank());
}

void Terminal::erase_unprotected(int r, int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, cols() - 1);
    Cell* row = grid().row(r);
    for (int c = from; c <= to; ++c) {
        if (row[c].is_protected()) continue;
        // A wide character goes with both halves, unless the other half is
        // protected (then both are: they were written together).
        fix_wide_at(row, c);
        row[c] = blank();
    }
}

void Terminal::reset_tabs() {
    tabs_.assign(cols(), false);
    for (int c = 8; c < cols(); c += 8) tabs_[c] = true;
}

void Terminal::resize(int cols, int rows) {
    cols = clamp_size(cols, kMaxCols);
    rows = clamp_size(rows, kMaxRows);
    if (cols == this->cols() && rows == this->rows()) return;
    // Each screen keeps its own cursor through the resize: the active one the
    // live cursor, the other the one saved when it was left.
    CursorPos& primary_cursor = modes_.alt_screen ? saved_primary_.pos : cursor_;
    CursorPos& alt_cursor = modes_.alt_screen ? cursor_ : saved_alt_.pos;
    const auto resize_screen = [&](Grid& g, CursorPos& cursor, bool reflow) {
        if (cursor.pending_wrap) cursor.col = g.cols();
        g.resize(cols, rows, reflow, cursor.row, cursor.col);
        // A cursor the new width cuts off waits on the last column, wrapping
        // next only where auto-wrap would.
        cursor.pending_wrap = cursor.col >= cols && modes_.auto_wrap;
        cursor.col = std::min(cursor.col, cols - 1);
    };
    resize_screen(primary_, primary_cursor, true);
    resize_screen(alt_, alt_cursor, false);
    for (Saved* s : {&saved_primary_, &saved_alt_}) {
        s->pos.row = std::min(s->pos.row, rows - 1);
        s->pos.col = std::min(s->pos.col, cols - 1);
    }
    scroll_top_ = 0;
    scroll_bottom_ = rows - 1;
    const int old_cols = int(tabs_.size());
    tabs_.resize(cols, false);
    for (int c = old_cols; c < cols; ++c) tabs_[c] = c % 8 == 0;
    display_offset_ = std::min(display_offset_, history_size());
    ++layout_epoch_;
    clear_selection();
    changed();
}

}  // namespace varnolt::term
