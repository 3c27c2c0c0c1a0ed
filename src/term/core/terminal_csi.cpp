// CSI control functions, one handler each, dispatched from one table keyed by
// private marker, intermediates and final byte.
#include <algorithm>
#include <cstring>
#include <string>

#include "term/core/terminal.h"

namespace varnolt::term {

namespace {

struct CsiEntry {
    Collect collect;
    uint8_t final;
    Terminal::CsiHandler handler;
};

constexpr CsiEntry kCsiTable[] = {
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

// Sequences without marker or intermediates are the hot ones: a direct
// index by final byte; the rest are searched.
struct CsiDispatch {
    Terminal::CsiHandler plain[64] = {};
    CsiDispatch() {
        for (const CsiEntry& e : kCsiTable) {
            if (e.collect == 0) plain[e.final - 0x40] = e.handler;
        }
    }
};

const CsiDispatch& csi_dispatch_table() {
    static const CsiDispatch table;
    return table;
}

}  // namespace

void Terminal::csi_dispatch(const Params& params, Collect collect, uint8_t final) {
    CsiHandler handler = nullptr;
    if (collect == 0) {
        handler = csi_dispatch_table().plain[(final - 0x40) & 63];
    } else {
        for (const CsiEntry& e : kCsiTable) {
            if (e.collect == collect && e.final == final) handler = e.handler;
        }
    }
    if (handler) (this->*handler)(params);
}

// ICH – Insert Characters
void Terminal::CSI_ICH(const Params& p) {
    const int n = std::min(p.nz(0, 1), cols() - cursor_.col);
    Cell* row = grid().row(cursor_.row);
    const int col = cursor_.col;
    if (row[col].spacer()) {  // a wide character cut by the cursor is lost
        fix_wide_at(row, col);
        row[col] = blank();
    }
    std::memmove(row + col + n, row + col, sizeof(Cell) * size_t(cols() - col - n));
    std::fill(row + col, row + col + n, blank());
    if (row[cols() - 1].wide()) row[cols() - 1] = blank();
    cursor_.pending_wrap = false;
}

// CUU – Cursor Up
void Terminal::CSI_CUU(const Params& p) {
    int top = cursor_.row >= scroll_top_ ? scroll_top_ : 0;
    move_to(std::max(cursor_.row - p.nz(0, 1), top), cursor_.col);
}

// CUD – Cursor Down
void Terminal::CSI_CUD(const Params& p) {
    int bottom = cursor_.row <= scroll_bottom_ ? scroll_bottom_ : rows() - 1;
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
    int row = top_limit() + p.nz(0, 1) - 1;
    move_to(std::min(row, bottom_limit()), p.nz(1, 1) - 1);
}

// CHT – Cursor Horizontal Tab
void Terminal::CSI_CHT(const Params& p) {
    for (int n = p.nz(0, 1); n > 0 && cursor_.col < cols() - 1; --n) execute(0x09);
}

// ED – Erase in Display
void Terminal::CSI_ED(const Params& p) {
    switch (p.get(0, 0)) {
        case 0:
            erase_cells(cursor_.row, cursor_.col, cols() - 1);
            for (int r = cursor_.row + 1; r < rows(); ++r) grid().clear_row(r, blank());
            break;
        case 1:
            for (int r = 0; r < cursor_.row; ++r) grid().clear_row(r, blank());
            erase_cells(cursor_.row, 0, cursor_.col);
            break;
        case 2:
            for (int r = 0; r < rows(); ++r) grid().clear_row(r, blank());
            break;
        case 3:  // xterm: the scroll-back only
            if (!modes_.alt_screen) {
                primary_.clear_history();
                display_offset_ = 0;
                clear_selection();
            }
            break;
        default:
            break;
    }
}

// DECSED – Selective Erase in Display. No cell is ever protected (DECSCA is
// not kept), so it erases like ED.
void Terminal::CSI_DECSED(const Params& p) {
    if (p.get(0, 0) != 3) CSI_ED(p);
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

// DECSEL – Selective Erase in Line (as EL, see DECSED)
void Terminal::CSI_DECSEL(const Params& p) { CSI_EL(p); }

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

// DCH – Delete Characters
void Terminal::CSI_DCH(const Params& p) {
    const int col = cursor_.col;
    const int n = std::min(p.nz(0, 1), cols() - col);
    Cell* row = grid().row(cursor_.row);
    fix_wide_at(row, col);
    if (col + n < cols() && row[col + n].spacer()) row[col + n] = blank();
    std::memmove(row + col, row + col + n, sizeof(Cell) * size_t(cols() - col - n));
    std::fill(row + cols() - n, row + cols(), blank());
    cursor_.pending_wrap = false;
}

// SU – Scroll Up
void Terminal::CSI_SU(const Params& p) { scroll_up(p.nz(0, 1)); }

// SD – Scroll Down
void Terminal::CSI_SD(const Params& p) { scroll_down(p.nz(0, 1)); }

// ECH – Erase Characters
void Terminal::CSI_ECH(const Params& p) {
    erase_cells(cursor_.row, cursor_.col, cursor_.col + p.nz(0, 1) - 1);
    // Erasing to the last column must not end the line's wrap: ECH keeps it.
}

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
    int n = std::min(p.nz(0, 1), cols() * rows());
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

// VPA – Line Position Absolute
void Terminal::CSI_VPA(const Params& p) {
    int row = top_limit() + p.nz(0, 1) - 1;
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

// SM – Set Mode
void Terminal::CSI_SM(const Params& p) { set_mode(p, false, true); }
// DECSET – DEC Private Mode Set
void Terminal::CSI_DECSET(const Params& p) { set_mode(p, true, true); }
// RM – Reset Mode
void Terminal::CSI_RM(const Params& p) { set_mode(p, false, false); }
// DECRST – DEC Private Mode Reset
void Terminal::CSI_DECRST(const Params& p) { set_mode(p, true, false); }

void Terminal::set_mode(const Params& p, bool dec, bool on) {
    for (int i = 0; i < p.count; ++i) {
        const int mode = p.get(i, 0);
        if (!dec) {
            if (mode == 4) modes_.insert = on;
            if (mode == 20) modes_.newline = on;
            continue;
        }
        switch (mode) {
            case 1:
                modes_.app_cursor_keys = on;
                break;
            case 5:
                modes_.reverse_video = on;
                break;
            case 6:
                modes_.origin = on;
                move_to(top_limit(), 0);
                break;
            case 7:
                modes_.auto_wrap = on;
                if (!on) cursor_.pending_wrap = false;
                break;
            case 12:
                if (modes_.cursor_blinking != on) {
                    modes_.cursor_blinking = on;
                    emit(EventKind::CursorBlinkingChange);
                }
                break;
            case 25:
                modes_.cursor_visible = on;
                break;
            case 9:
            case 1000:
            case 1001:
            case 1002:
            case 1003:
                modes_.mouse_tracking = on ? mode : 0;
                break;
            case 1004:
                modes_.focus_events = on;
                break;
            case 1005:
            case 1006:
            case 1015:
                modes_.mouse_encoding = on ? mode : 0;
                break;
            case 1007:
                modes_.alternate_scroll = on;
                break;
            case 1042:
                modes_.urgency_hints = on;
                break;
            case 47:
                set_alt_screen(on, false, false);
                break;
            case 1047:
                set_alt_screen(on, false, !on);
                break;
            case 1048:
                on ? save_cursor() : restore_cursor();
                break;
            case 1049:
                set_alt_screen(on, true, on);
                break;
            case 2004:
                modes_.bracketed_paste = on;
                break;
            case 2026:
                modes_.synchronized_update = on;
                break;
            default:
                break;
        }
    }
}

// DECRQM state: 0 not recognised, 1 set, 2 reset.
int Terminal::mode_state(int mode, bool dec) const {
    auto st = [](bool b) { return b ? 1 : 2; };
    if (!dec) {
        if (mode == 4) return st(modes_.insert);
        if (mode == 20) return st(modes_.newline);
        return 0;
    }
    switch (mode) {
        case 1:
            return st(modes_.app_cursor_keys);
        case 5:
            return st(modes_.reverse_video);
        case 6:
            return st(modes_.origin);
        case 7:
            return st(modes_.auto_wrap);
        case 12:
            return st(modes_.cursor_blinking);
        case 25:
            return st(modes_.cursor_visible);
        case 9:
        case 1000:
        case 1001:
        case 1002:
        case 1003:
            return st(modes_.mouse_tracking == mode);
        case 1004:
            return st(modes_.focus_events);
        case 1005:
        case 1006:
        case 1015:
            return st(modes_.mouse_encoding == mode);
        case 1007:
            return st(modes_.alternate_scroll);
        case 1042:
            return st(modes_.urgency_hints);
        case 47:
        case 1047:
        case 1049:
            return st(modes_.alt_screen);
        case 2004:
            return st(modes_.bracketed_paste);
        case 2026:
            return st(modes_.synchronized_update);
        default:
            return 0;
    }
}

// DECRQM – Request Mode (ANSI)
void Terminal::CSI_DECRQM(const Params& p) {
    int mode = p.get(0, 0);
    reply("\x1b[" + std::to_string(mode) + ";" + std::to_string(mode_state(mode, false)) + "$y");
}

// DECRQM – Request Mode (DEC private)
void Terminal::CSI_DECRQM_DEC(const Params& p) {
    int mode = p.get(0, 0);
    reply("\x1b[?" + std::to_string(mode) + ";" + std::to_string(mode_state(mode, true)) + "$y");
}

// DSR – Device Status Report: status and cursor position (CPR)
void Terminal::CSI_DSR(const Params& p) {
    int n = p.get(0, 0);
    if (n == 5) {
        reply("\x1b[0n");
    } else if (n == 6) {
        int row = cursor_.row - (modes_.origin ? scroll_top_ : 0) + 1;
        reply("\x1b[" + std::to_string(row) + ";" + std::to_string(cursor_.col + 1) + "R");
    }
}

// DECDSR – DEC Device Status Report (extended cursor position)
void Terminal::CSI_DECDSR(const Params& p) {
    if (p.get(0, 0) == 6) {
        int row = cursor_.row - (modes_.origin ? scroll_top_ : 0) + 1;
        reply("\x1b[?" + std::to_string(row) + ";" + std::to_string(cursor_.col + 1) + "R");
    }
}

// DECSTR – Soft Terminal Reset
void Terminal::CSI_DECSTR(const Params&) { soft_reset(); }

// DECSCUSR – Set Cursor Style
void Terminal::CSI_DECSCUSR(const Params& p) {
    int n = p.get(0, 0);
    if (n > 6) return;
    cursor_shape_ = n <= 2 ? CursorShape::Block : n <= 4 ? CursorShape::Underline : CursorShape::Bar;
    bool blinking = n == 0 || n % 2 == 1;
    if (blinking != modes_.cursor_blinking) {
        modes_.cursor_blinking = blinking;
        emit(EventKind::CursorBlinkingChange);
    }
}

// DECSTBM – Set Top and Bottom Margins
void Terminal::CSI_DECSTBM(const Params& p) {
    int top = p.nz(0, 1) - 1;
    int bottom = std::min(p.nz(1, rows()), rows()) - 1;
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

// SGR – Select Graphic Rendition, with 256-colour and direct colour in both
// the ";" and the ":" (ITU T.416) forms.
void Terminal::CSI_SGR(const Params& p) {
    if (p.count == 0) {
        pen_ = Pen{};
        return;
    }
    // Colour after 38/48/58 at index i; returns the index of its last parameter.
    auto extended = [&](int i, Color& out) -> int {
        if (i + 1 < p.count && p.colon[i + 1]) {
            int end = i + 1;
            while (end + 1 < p.count && p.colon[end + 1]) ++end;
            int nsub = end - i;
            int kind = p.get(i + 1, 0);
            if (kind == 5 && nsub >= 2) {
                out = Color::indexed(uint8_t(std::min(p.get(i + 2, 0), 255)));
            } else if (kind == 2 && nsub >= 4) {
                // 38:2:R:G:B or 38:2:colour-space:R:G:B
                int first = nsub >= 5 ? i + 3 : i + 2;
                auto ch = [&](int k) { return uint8_t(std::min(p.get(k, 0), 255)); };
                out = Color::rgb(ch(first), ch(first + 1), ch(first + 2));
            }
            return end;
        }
        int kind = p.get(i + 1, 0);
        if (kind == 5 && i + 2 < p.count) {
            out = Color::indexed(uint8_t(std::min(p.get(i + 2, 0), 255)));
            return i + 2;
        }
        if (kind == 2 && i + 4 < p.count) {
            auto ch = [&](int k) { return uint8_t(std::min(p.get(k, 0), 255)); };
            out = Color::rgb(ch(i + 2), ch(i + 3), ch(i + 4));
            return i + 4;
        }
        return p.count;  // malformed: the rest is not ours to guess
    };
    for (int i = 0; i < p.count; ++i) {
        if (p.colon[i]) continue;  // a sub-parameter of something we do not know
        const int v = p.get(i, 0);
        uint32_t& a = pen_.attrs;
        switch (v) {
            case 0:
                pen_ = Pen{};
                break;
            case 1:
                a |= kBold;
                break;
            case 2:
                a |= kDim;
                break;
            case 3:
                a |= kItalic;
                break;
            case 4:
                if (i + 1 < p.count && p.colon[i + 1]) {
                    // 4:0 is "no underline"; 4:1..4:5 are underline styles.
                    p.get(i + 1, 0) == 0 ? a &= ~uint32_t(kUnderline) : a |= kUnderline;
                    while (i + 1 < p.count && p.colon[i + 1]) ++i;
                } else {
                    a |= kUnderline;
                }
                break;
            case 7:
                a |= kInverse;
                break;
            case 8:
                a |= kHidden;
                break;
            case 9:
                a |= kStrike;
                break;
            case 21:
                a |= kUnderline;
                break;  // double underline
            case 22:
                a &= ~uint32_t(kBold | kDim);
                break;
            case 23:
                a &= ~uint32_t(kItalic);
                break;
            case 24:
                a &= ~uint32_t(kUnderline);
                break;
            case 27:
                a &= ~uint32_t(kInverse);
                break;
            case 28:
                a &= ~uint32_t(kHidden);
                break;
            case 29:
                a &= ~uint32_t(kStrike);
                break;
            case 38:
                i = extended(i, pen_.fg);
                break;
            case 39:
                pen_.fg = Color{};
                break;
            case 48:
                i = extended(i, pen_.bg);
                break;
            case 49:
                pen_.bg = Color{};
                break;
            case 58: {  // underline colour: parsed, not kept
                Color ignored;
                i = extended(i, ignored);
                break;
            }
            default:
                if (v >= 30 && v <= 37)
                    pen_.fg = Color::indexed(uint8_t(v - 30));
                else if (v >= 40 && v <= 47)
                    pen_.bg = Color::indexed(uint8_t(v - 40));
                else if (v >= 90 && v <= 97)
                    pen_.fg = Color::indexed(uint8_t(v - 90 + 8));
                else if (v >= 100 && v <= 107)
                    pen_.bg = Color::indexed(uint8_t(v - 100 + 8));
                break;  // blink (5, 6, 25) and the rest: nothing to keep
        }
    }
}

}  // namespace varnolt::term
