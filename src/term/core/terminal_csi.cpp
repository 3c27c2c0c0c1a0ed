// CSI control functions, one handler each, dispatched from one table keyed by
// private marker, intermediates and final byte. The mode functions live in
// modes.cpp, SGR in sgr.cpp.
#include <algorithm>
#include <cstring>
#include <string>

#include "term/core/terminal.h"

namespace varnolt::term {

// Sequences without marker or intermediates are the hot ones: a direct
// index by final byte; the rest are searched.
struct Terminal::CsiTable {
    struct Entry {
        Collect collect;
        uint8_t final;
        CsiHandler handler;
    };
    static constexpr Entry kEntries[] = {
        {0, '@', &Terminal::CSI_ICH},         {0, 'A', &Terminal::CSI_CUU},
        {0, 'B', &Terminal::CSI_CUD},         {0, 'C', &Terminal::CSI_CUF},
        {0, 'D', &Terminal::CSI_CUB},         {0, 'E', &Terminal::CSI_CNL},
        {0, 'F', &Terminal::CSI_CPL},         {0, 'G', &Terminal::CSI_CHA},
        {0, 'H', &Terminal::CSI_CUP},         {0, 'I', &Terminal::CSI_CHT},
        {0, 'J', &Terminal::CSI_ED},          {'?', 'J', &Terminal::CSI_DECSED},
        {0, 'K', &Terminal::CSI_EL},          {'?', 'K', &Terminal::CSI_DECSEL},
        {0, 'L', &Terminal::CSI_IL},          {0, 'M', &Terminal::CSI_DL},
        {0, 'P', &Terminal::CSI_DCH},         {0, 'S', &Terminal::CSI_SU},
        {0, 'T', &Terminal::CSI_SD},          {0, 'X', &Terminal::CSI_ECH},
        {0, 'Z', &Terminal::CSI_CBT},         {0, '`', &Terminal::CSI_HPA},
        {0, 'a', &Terminal::CSI_HPR},         {0, 'b', &Terminal::CSI_REP},
        {0, 'c', &Terminal::CSI_DA1},         {'>', 'c', &Terminal::CSI_DA2},
        {'=', 'c', &Terminal::CSI_DA3},       {' ', '@', &Terminal::CSI_SL},
        {' ', 'A', &Terminal::CSI_SR},        {'"', 'q', &Terminal::CSI_DECSCA},
        {0, 'd', &Terminal::CSI_VPA},         {0, 'e', &Terminal::CSI_VPR},
        {0, 'f', &Terminal::CSI_HVP},         {0, 'g', &Terminal::CSI_TBC},
        {0, 'h', &Terminal::CSI_SM},          {'?', 'h', &Terminal::CSI_DECSET},
        {0, 'l', &Terminal::CSI_RM},          {'?', 'l', &Terminal::CSI_DECRST},
        {0, 'm', &Terminal::CSI_SGR},         {0, 'n', &Terminal::CSI_DSR},
        {'?', 'n', &Terminal::CSI_DECDSR},    {'!', 'p', &Terminal::CSI_DECSTR},
        {'$', 'p', &Terminal::CSI_DECRQM},    {('?' << 8) | '$', 'p', &Terminal::CSI_DECRQM_DEC},
        {' ', 'q', &Terminal::CSI_DECSCUSR},  {0, 'r', &Terminal::CSI_DECSTBM},
        {'?', 'r', &Terminal::CSI_XTRESTORE}, {0, 's', &Terminal::CSI_SCOSC},
        {'?', 's', &Terminal::CSI_XTSAVE},    {0, 't', &Terminal::CSI_XTWINOPS},
        {0, 'u', &Terminal::CSI_SCORC},
    };
    CsiHandler plain[64] = {};
};

const Terminal::CsiTable& Terminal::csi_table() {
    // Built at compile time: no guard to check on every sequence.
    static constexpr CsiTable table = [] {
        CsiTable t;
        for (const CsiTable::Entry& e : CsiTable::kEntries)
            if (e.collect == 0) t.plain[e.final - 0x40] = e.handler;
        return t;
    }();
    return table;
}

void Terminal::csi_dispatch(const Params& params, Collect collect, uint8_t final) {
    CsiHandler handler = nullptr;
    if (collect == 0) {
        handler = csi_table().plain[(final - 0x40) & 63];
    } else {
        for (const CsiTable::Entry& e : CsiTable::kEntries)
            if (e.collect == collect && e.final == final) handler = e.handler;
    }
    if (handler) (this->*handler)(params);
    last_char_ = 0;  // REP repeats only a character right before it
}

// ICH – Insert Characters (up to the line's last column: half of them on a
// double-size line)
void Terminal::CSI_ICH(const Params& p) {
    const int right = row_cols(cursor_.row);
    const int n = std::min(p.nz(0, 1), right - cursor_.col);
    Cell* row = grid().row(cursor_.row);
    const int col = cursor_.col;
    if (row[col].spacer()) {  // a wide character cut by the cursor is lost
        fix_wide_at(row, col);
        row[col] = blank();
    }
    std::memmove(row + col + n, row + col, sizeof(Cell) * size_t(right - col - n));
    std::fill(row + col, row + col + n, blank());
    if (row[right - 1].wide()) row[right - 1] = blank();
    cursor_.pending_wrap = false;
}

// CUU – Cursor Up
void Terminal::CSI_CUU(const Params& p) {
    const int top = cursor_.row >= scroll_top_ ? scroll_top_ : 0;
    move_to(std::max(cursor_.row - p.nz(0, 1), top), cursor_.col);
}

// CUD – Cursor Down
void Terminal::CSI_CUD(const Params& p) {
    const int bottom = cursor_.row <= scroll_bottom_ ? scroll_bottom_ : rows() - 1;
    move_to(std::min(cursor_.row + p.nz(0, 1), bottom), cursor_.col);
}

// CUF – Cursor Forward
void Terminal::CSI_CUF(const Params& p) { move_to(cursor_.row, cursor_.col + p.nz(0, 1)); }

// CUB – Cursor Backward
void Terminal::CSI_CUB(const Params& p) { move_to(cursor_.row, cursor_.col - p.nz(0, 1)); }

// CNL – Cursor Next Line
void Terminal::CSI_CNL(const Params& p) {
    CSI_CUD(p);
    cursor_.col = 0;
}

// CPL – Cursor Preceding Line
void Terminal::CSI_CPL(const Params& p) {
    CSI_CUU(p);
    cursor_.col = 0;
}

// CHA – Cursor Character Absolute
void Terminal::CSI_CHA(const Params& p) { move_to(cursor_.row, p.nz(0, 1) - 1); }

// CUP – Cursor Position (relative to the scroll region in origin mode)
void Terminal::CSI_CUP(const Params& p) {
    const int row = top_limit() + p.nz(0, 1) - 1;
    move_to(std::min(row, bottom_limit()), p.nz(1, 1) - 1);
}

// CHT – Cursor Horizontal Tab
void Terminal::CSI_CHT(const Params& p) {
    for (int n = p.nz(0, 1); n > 0 && cursor_.col < row_cols(cursor_.row) - 1; --n) execute(0x09);
}

// ED – Erase in Display
void Terminal::CSI_ED(const Params& p) {
    switch (p.get(0, 0)) {
        case 0:
            erase_cells(cursor_.row, cursor_.col, cols() - 1);
            clear_rows(cursor_.row + 1, rows() - 1);
            break;
        case 1:
            clear_rows(0, cursor_.row - 1);
            erase_cells(cursor_.row, 0, cursor_.col);
            break;
        case 2:
            clear_rows(0, rows() - 1);
            break;
        case 3:  // xterm: the scroll-back only
            if (!modes_.alt_screen) {
                primary_.clear_history();
                ++layout_epoch_;
                clusters_.allow_sweep();
                display_offset_ = 0;
                clear_selection();
            }
            break;
        default:
            break;
    }
}

// DECSED – Selective Erase in Display: as ED, but characters written under
// DECSCA's protection stay.
void Terminal::CSI_DECSED(const Params& p) {
    switch (p.get(0, 0)) {
        case 0:
            erase_unprotected(cursor_.row, cursor_.col, cols() - 1);
            for (int r = cursor_.row + 1; r < rows(); ++r) erase_unprotected(r, 0, cols() - 1);
            break;
        case 1:
            for (int r = 0; r < cursor_.row; ++r) erase_unprotected(r, 0, cols() - 1);
            erase_unprotected(cursor_.row, 0, cursor_.col);
            break;
        case 2:
            for (int r = 0; r < rows(); ++r) erase_unprotected(r, 0, cols() - 1);
            break;
        default:
            break;
    }
}

// EL – Erase in Line
void Terminal::CSI_EL(const Params& p) {
    switch (p.get(0, 0)) {
        case 0:
            erase_cells(cursor_.row, cursor_.col, cols() - 1);
            break;
        case 1:
            erase_cells(cursor_.row, 0, cursor_.col);
            break;
        case 2:
            erase_cells(cursor_.row, 0, cols() - 1);
            break;
        default:
            break;
    }
}

// DECSEL – Selective Erase in Line (as EL, sparing protected characters)
void Terminal::CSI_DECSEL(const Params& p) {
    switch (p.get(0, 0)) {
        case 0:
            erase_unprotected(cursor_.row, cursor_.col, cols() - 1);
            break;
        case 1:
            erase_unprotected(cursor_.row, 0, cursor_.col);
            break;
        case 2:
            erase_unprotected(cursor_.row, 0, cols() - 1);
            break;
        default:
            break;
    }
}

// IL – Insert Lines (only inside the scroll region)
void Terminal::CSI_IL(const Params& p) {
    if (cursor_.row < scroll_top_ || cursor_.row > scroll_bottom_) return;
    grid().scroll_down(cursor_.row, scroll_bottom_, p.nz(0, 1), blank());
    cursor_.col = 0;
    cursor_.pending_wrap = false;
}

// DL – Delete Lines (only inside the scroll region; never into the scroll-back)
void Terminal::CSI_DL(const Params& p) {
    if (cursor_.row < scroll_top_ || cursor_.row > scroll_bottom_) return;
    grid().scroll_up(cursor_.row, scroll_bottom_, p.nz(0, 1), blank(), false);
    cursor_.col = 0;
    cursor_.pending_wrap = false;
}

// DCH – Delete Characters (up to the line's last column, as ICH)
void Terminal::CSI_DCH(const Params& p) {
    const int right = row_cols(cursor_.row);
    const int col = cursor_.col;
    const int n = std::min(p.nz(0, 1), right - col);
    Cell* row = grid().row(cursor_.row);
    fix_wide_at(row, col);
    if (col + n < right && row[col + n].spacer()) row[col + n] = blank();
    std::memmove(row + col, row + col + n, sizeof(Cell) * size_t(right - col - n));
    std::fill(row + right - n, row + right, blank());
    cursor_.pending_wrap = false;
}

// SU – Scroll Up
void Terminal::CSI_SU(const Params& p) { scroll_up(p.nz(0, 1)); }

// SD – Scroll Down
void Terminal::CSI_SD(const Params& p) { scroll_down(p.nz(0, 1)); }

// ECH – Erase Characters. Erasing to the last column does not end the
// line's wrap: the line still continues on the next row.
void Terminal::CSI_ECH(const Params& p) { erase_cells(cursor_.row, cursor_.col, cursor_.col + p.nz(0, 1) - 1, true); }

// CBT – Cursor Backward Tab
void Terminal::CSI_CBT(const Params& p) {
    int col = cursor_.col;
    for (int n = p.nz(0, 1); n > 0 && col > 0; --n) {
        --col;
        while (col > 0 && !tabs_[col]) --col;
    }
    move_to(cursor_.row, col);
}

// HPA – Character Position Absolute
void Terminal::CSI_HPA(const Params& p) { CSI_CHA(p); }

// HPR – Character Position Relative
void Terminal::CSI_HPR(const Params& p) { CSI_CUF(p); }

// REP – Repeat the preceding graphic character. More repeats than the screen
// holds change nothing further, so the count is bounded by it.
void Terminal::CSI_REP(const Params& p) {
    if (last_char_ == 0) return;
    const int n = std::min(p.nz(0, 1), cols() * rows());
    for (int i = 0; i < n; ++i) put_char(last_char_, last_width_);
}

// DA1 – Primary Device Attributes: a VT220 with ANSI colour.
void Terminal::CSI_DA1(const Params& p) {
    if (p.get(0, 0) == 0) reply("\x1b[?62;22c");
}

// DA2 – Secondary Device Attributes
void Terminal::CSI_DA2(const Params& p) {
    if (p.get(0, 0) == 0) reply("\x1b[>1;10;0c");
}

// DA3 – Tertiary Device Attributes: the unit ID (DECRPTUI), zeros as xterm
// sends them; nothing that tells this machine from another.
void Terminal::CSI_DA3(const Params& p) {
    if (p.get(0, 0) == 0) reply("\x1bP!|00000000\x1b\\");
}

// VPA – Line Position Absolute
void Terminal::CSI_VPA(const Params& p) {
    const int row = top_limit() + p.nz(0, 1) - 1;
    move_to(std::min(row, bottom_limit()), cursor_.col);
}

// VPR – Line Position Relative
void Terminal::CSI_VPR(const Params& p) { move_to(cursor_.row + p.nz(0, 1), cursor_.col); }

// HVP – Horizontal and Vertical Position
void Terminal::CSI_HVP(const Params& p) { CSI_CUP(p); }

// TBC – Tab Clear
void Terminal::CSI_TBC(const Params& p) {
    switch (p.get(0, 0)) {
        case 0:
            tabs_[cursor_.col] = false;
            break;
        case 3:
            std::fill(tabs_.begin(), tabs_.end(), false);
            break;
        default:
            break;
    }
}

// DSR – Device Status Report: status and cursor position (CPR)
void Terminal::CSI_DSR(const Params& p) {
    const int n = p.get(0, 0);
    if (n == 5) {
        reply("\x1b[0n");
    } else if (n == 6) {
        const int row = cursor_.row - (modes_.origin ? scroll_top_ : 0) + 1;
        reply("\x1b[" + std::to_string(row) + ";" + std::to_string(cursor_.col + 1) + "R");
    }
}

// DECDSR – DEC Device Status Report (extended cursor position)
void Terminal::CSI_DECDSR(const Params& p) {
    if (p.get(0, 0) == 6) {
        const int row = cursor_.row - (modes_.origin ? scroll_top_ : 0) + 1;
        reply("\x1b[?" + std::to_string(row) + ";" + std::to_string(cursor_.col + 1) + "R");
    }
}

// DECSTR – Soft Terminal Reset
void Terminal::CSI_DECSTR(const Params&) { soft_reset(); }

// DECSCUSR – Set Cursor Style
void Terminal::CSI_DECSCUSR(const Params& p) {
    const int n = p.get(0, 0);
    if (n > 6) return;
    cursor_shape_ = n <= 2 ? CursorShape::Block : n <= 4 ? CursorShape::Underline : CursorShape::Bar;
    mode_cursor_blinking(n == 0 || n % 2 == 1);
}

// DECSTBM – Set Top and Bottom Margins
void Terminal::CSI_DECSTBM(const Params& p) {
    const int top = p.nz(0, 1) - 1;
    const int bottom = std::min(p.nz(1, rows()), rows()) - 1;
    if (top >= bottom) return;
    scroll_top_ = top;
    scroll_bottom_ = bottom;
    move_to(top_limit(), 0);
}

// SCOSC – Save Cursor
void Terminal::CSI_SCOSC(const Params&) { save_cursor(); }

// SCORC – Restore Cursor
void Terminal::CSI_SCORC(const Params&) { restore_cursor(); }

// XTWINOPS – window manipulation: only the pixel-size request is passed on.
void Terminal::CSI_XTWINOPS(const Params& p) {
    if (p.get(0, 0) == 14) emit(EventKind::TextAreaSizeRequest);
}

void Terminal::CSI_XTSAVE(const Params&) {}
void Terminal::CSI_XTRESTORE(const Params&) {}

// SL – Scroll Left: the lines of the scroll region move left; blank columns
// come in at the right. The cursor stays.
void Terminal::CSI_SL(const Params& p) {
    const int n = std::min(p.nz(0, 1), cols());
    for (int r = scroll_top_; r <= scroll_bottom_; ++r) {
        Cell* row = grid().row(r);
        if (n < cols() && row[n].spacer()) row[n] = blank();  // its first half leaves
        std::memmove(row, row + n, sizeof(Cell) * size_t(cols() - n));
        std::fill(row + cols() - n, row + cols(), blank());
    }
}

// SR – Scroll Right: as SL, the other way.
void Terminal::CSI_SR(const Params& p) {
    const int n = std::min(p.nz(0, 1), cols());
    for (int r = scroll_top_; r <= scroll_bottom_; ++r) {
        Cell* row = grid().row(r);
        if (n < cols() && row[cols() - n - 1].wide()) row[cols() - n - 1] = blank();  // its second half leaves
        std::memmove(row + n, row, sizeof(Cell) * size_t(cols() - n));
        std::fill(row, row + n, blank());
    }
}

// DECSCA – Select Character Protection Attribute: 1 protects what is written
// from then on against DECSED and DECSEL; 0 and 2 end that.
void Terminal::CSI_DECSCA(const Params& p) {
    switch (p.get(0, 0)) {
        case 1:
            pen_.attrs |= Pen::kProtectedAttr;
            break;
        case 0:
        case 2:
            pen_.attrs &= ~Pen::kProtectedAttr;
            break;
        default:
            break;
    }
}

}  // namespace varnolt::term
