// Printing: characters into cells at the cursor, with auto-wrap, double
// width, combining marks, insert mode, double-size lines and the character
// sets (charsets.cpp). The two fast paths (ASCII runs, runs of decoded text)
// write cells directly and agree with put_char on every rule.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "term/core/terminal.h"
#include "term/core/width.h"

namespace varnolt::term {

namespace {

// Cells of ASCII text with one pen. Two cells are three 8-byte words, the
// last of them the same for every pair, so a pair costs two word builds and
// three stores instead of six field stores.
void write_ascii(Cell* dst, const unsigned char* src, int k, uint32_t flags, Color fg, Color bg) {
    int j = 0;
    if constexpr (std::endian::native == std::endian::little && sizeof(Cell) == 12 && offsetof(Cell, fg) == 4 &&
                  offsetof(Cell, bg) == 8) {
        const uint64_t fg_hi = uint64_t{std::bit_cast<uint32_t>(fg)} << 32;
        const uint64_t bg_lo = std::bit_cast<uint32_t>(bg);
        const uint64_t fg_bg = std::bit_cast<uint32_t>(fg) | uint64_t{std::bit_cast<uint32_t>(bg)} << 32;
        auto* out = reinterpret_cast<unsigned char*>(dst);
        for (; j + 2 <= k; j += 2, out += 24) {
            const uint64_t w0 = (src[j] | flags) | fg_hi;
            const uint64_t w1 = bg_lo | uint64_t{src[j + 1] | flags} << 32;
            std::memcpy(out, &w0, 8);
            std::memcpy(out + 8, &w1, 8);
            std::memcpy(out + 16, &fg_bg, 8);
        }
    }
    for (; j < k; ++j) dst[j] = Cell{src[j] | flags, fg, bg};
}

}  // namespace

void Terminal::print_ascii(const char* text, size_t n) {
    if (!plain_charsets_ || modes_.insert) {
        for (size_t i = 0; i < n; ++i) print(static_cast<unsigned char>(text[i]));
        return;
    }
    const Color fg = pen_.fg, bg = pen_.bg;
    const uint32_t flags = pen_.attrs << Cell::kFlagShift;
    while (n > 0) {
        if (cursor_.pending_wrap && modes_.auto_wrap) wrap_line();
        const int ncols = row_cols(cursor_.row);
        if (cursor_.col >= ncols) cursor_.col = ncols - 1;
        Cell* row = grid().row(cursor_.row);
        const int col = cursor_.col;
        int k = static_cast<int>(std::min<size_t>(n, size_t(ncols - col)));
        char last = text[k - 1];
        if (!modes_.auto_wrap && size_t(k) < n) {
            // Without auto-wrap the rest lands on the last column; only its
            // final character stays there.
            last = text[n - 1];
            n = size_t(k);
        }
        if (row[col].spacer()) fix_wide_at(row, col);
        if (row[col + k - 1].wide()) fix_wide_at(row, col + k - 1);
        write_ascii(row + col, reinterpret_cast<const unsigned char*>(text), k, flags, fg, bg);
        row[col + k - 1].bits = static_cast<unsigned char>(last) | flags;
        last_char_ = static_cast<unsigned char>(last);
        last_width_ = 1;
        text += k;
        n -= size_t(k);
        if (col + k >= ncols) {
            cursor_.col = ncols - 1;
            cursor_.pending_wrap = modes_.auto_wrap;
        } else {
            cursor_.col = col + k;
        }
    }
}

// Decoded text (Cyrillic, box drawing, accented Latin...): runs of
// single-width characters go straight into the row, with the cursor kept in
// locals (a cell write could otherwise alias it); wide characters, marks and
// the modes that change printing take the general path.
void Terminal::print_text(const char32_t* text, size_t n) {
    if (!plain_charsets_ || modes_.insert) {
        for (size_t i = 0; i < n; ++i) print(text[i]);
        return;
    }
    const uint8_t* widths = detail::bmp_widths();
    const auto width = [widths](char32_t ch) { return ch < 0x300 ? 1 : ch < 0x10000 ? widths[ch] : char_width(ch); };
    const bool auto_wrap = modes_.auto_wrap;
    const Color fg = pen_.fg, bg = pen_.bg;
    const uint32_t flags = pen_.attrs << Cell::kFlagShift;
    size_t i = 0;
    while (i < n) {
        char32_t ch = text[i];
        const int w = width(ch);
        if (w != 1) {
            if (w == 0)
                add_combining(ch);
            else
                put_char(ch, w);
            ++i;
            continue;
        }
        if (cursor_.pending_wrap && auto_wrap) wrap_line();
        const int ncols = row_cols(cursor_.row);
        if (cursor_.col >= ncols) cursor_.col = ncols - 1;
        Cell* row = grid().row(cursor_.row);
        int col = cursor_.col;
        for (;;) {
            if (row[col].bits & (Cell::kWide | Cell::kSpacer)) fix_wide_at(row, col);
            row[col] = Cell{ch | flags, fg, bg};
            ++i;
            // A full row waits for the next character: it wraps (or, without
            // auto-wrap, overwrites the last column) in the outer loop.
            if (col + 1 >= ncols) {
                cursor_.pending_wrap = auto_wrap;
                break;
            }
            ++col;
            if (i == n || width(text[i]) != 1) {
                // Marks right after the run join its last cell here, where
                // the row is at hand (after a full row add_combining finds it).
                i = combine_marks(row[col - 1], text, i, n);
                break;
            }
            ch = text[i];
        }
        cursor_.col = col;
        last_char_ = ch;
        last_width_ = 1;
    }
}

void Terminal::print(char32_t ch) {
    if (!plain_charsets_) ch = map_charset(ch);
    const int w = char_width(ch);
    if (w == 0) {
        add_combining(ch);
        return;
    }
    put_char(ch, w);
}

void Terminal::put_char(char32_t ch, int w) {
    if (w == 2 && cols() < 2) return;  // cannot be shown at all
    last_char_ = ch;
    last_width_ = w;
    if (cursor_.pending_wrap && modes_.auto_wrap) wrap_line();
    int ncols = row_cols(cursor_.row);
    if (cursor_.col >= ncols) cursor_.col = ncols - 1;
    if (w == 2 && cursor_.col == ncols - 1) {
        // Without auto-wrap a wide character that does not fit is dropped,
        // as xterm does: the column before keeps what it has.
        if (!modes_.auto_wrap) return;
        // With it the character wraps whole; the last column keeps what it had.
        wrap_line();
        ncols = row_cols(cursor_.row);
    }
    if (w == 2 && ncols < 2) return;  // a double-size line of a narrow screen
    Cell* row = grid().row(cursor_.row);
    const int col = cursor_.col;
    if (modes_.insert) {
        // Shift the rest right; only a wide character cut by the cursor or by
        // the right edge is lost.
        if (row[col].spacer()) {
            fix_wide_at(row, col);
            row[col] = blank();
        }
        std::memmove(row + col + w, row + col, sizeof(Cell) * size_t(ncols - col - w));
        std::fill(row + col, row + col + w, blank());
        if (row[ncols - 1].wide()) row[ncols - 1] = blank();
    }
    fix_wide_at(row, col);
    if (w == 2) fix_wide_at(row, col + 1);
    const uint32_t flags = pen_.attrs << Cell::kFlagShift;
    row[col] = Cell{uint32_t(ch) | flags | (w == 2 ? Cell::kWide : 0), pen_.fg, pen_.bg};
    if (w == 2) row[col + 1] = Cell{flags | Cell::kSpacer, pen_.fg, pen_.bg};
    if (col + w >= ncols) {
        cursor_.col = ncols - 1;
        cursor_.pending_wrap = modes_.auto_wrap;
    } else {
        cursor_.col = col + w;
    }
}

void Terminal::add_combining(char32_t mark) {
    int col = cursor_.pending_wrap ? cursor_.col : cursor_.col - 1;
    if (col < 0) return;  // nothing before it on this line
    Cell* row = grid().row(cursor_.row);
    if (row[col].spacer() && col > 0) --col;
    if (row[col].empty()) return;
    combine(row[col], mark);
}

// The marks from text[i] on join the cell; returns where they end.
size_t Terminal::combine_marks(Cell& cell, const char32_t* text, size_t i, size_t n) {
    for (; i < n && char_width(text[i]) == 0; ++i) combine(cell, text[i]);
    return i;
}

// The mark joins the character of a written cell (none when the table of
// clusters has no room for the result).
void Terminal::combine(Cell& c, char32_t mark) {
    Grid* const screens[2] = {&primary_, &alt_};
    const uint32_t index = clusters_.extend(c, mark, screens);
    if (index == ClusterTable::kNone) return;
    c.bits = (c.bits & ~Cell::kCodeMask) | index | Cell::kCluster;
}

}  // namespace varnolt::term
