// C0 controls, ESC sequences, the saved cursor, the alternate screen and the
// resets.
#include <algorithm>

#include "term/core/terminal.h"

namespace varnolt::term {

void Terminal::execute(uint8_t c) {
    last_char_ = 0;  // REP repeats only a character right before it
    switch (c) {
        case 0x07:  // BEL
            emit(EventKind::Bell);
            break;
        case 0x08:  // BS: xterm leaves the pending wrap and still moves left
            cursor_.pending_wrap = false;
            if (cursor_.col > 0) --cursor_.col;
            break;
        case 0x09: {  // HT
            const int last = row_cols(cursor_.row) - 1;
            int col = cursor_.col + 1;
            while (col < last && !tabs_[col]) ++col;
            cursor_.col = std::min(col, last);
            break;
        }
        case 0x0A:  // LF
        case 0x0B:  // VT
        case 0x0C:  // FF
            linefeed();
            if (modes_.newline) cursor_.col = 0;
            break;
        case 0x0D:  // CR
            cursor_.col = 0;
            cursor_.pending_wrap = false;
            break;
        case 0x0E:  // SO (LS1): G1 into GL
            invoke_gl(1);
            break;
        case 0x0F:  // SI (LS0): G0 into GL
            invoke_gl(0);
            break;
        default:
            break;
    }
}

void Terminal::esc_dispatch(Collect collect, uint8_t final) {
    last_char_ = 0;
    if (collect == 0) {
        switch (final) {
            case '7':  // DECSC – Save Cursor
                save_cursor();
                break;
            case '8':  // DECRC – Restore Cursor
                restore_cursor();
                break;
            case 'D':  // IND – Index
                linefeed();
                break;
            case 'E':  // NEL – Next Line
                linefeed();
                cursor_.col = 0;
                break;
            case 'H':  // HTS – Horizontal Tab Set
                tabs_[cursor_.col] = true;
                break;
            case 'M':  // RI – Reverse Index
                reverse_index();
                break;
            case 'N':  // SS2 – Single Shift 2
            case 'O':  // SS3 – Single Shift 3
            {
                Charsets c = charsets_;
                c.single = final == 'N' ? 2 : 3;
                set_charsets(c);
                break;
            }
            case 'n':  // LS2 – Locking Shift 2
                invoke_gl(2);
                break;
            case 'o':  // LS3 – Locking Shift 3
                invoke_gl(3);
                break;
            case '~':  // LS1R – Locking Shift 1 Right
                invoke_gr(1);
                break;
            case '}':  // LS2R – Locking Shift 2 Right
                invoke_gr(2);
                break;
            case '|':  // LS3R – Locking Shift 3 Right
                invoke_gr(3);
                break;
            case 'Z':  // DECID – Identify Terminal: answered as DA1
                CSI_DA1(Params{});
                break;
            case 'c':  // RIS – Reset to Initial State
                full_reset();
                break;
            case '=':  // DECKPAM – Application Keypad
                modes_.app_keypad = true;
                break;
            case '>':  // DECKPNM – Normal Keypad
                modes_.app_keypad = false;
                break;
            default:
                break;
        }
        return;
    }
    // SCS – Select Character Set: "ESC ( F" .. "ESC + F" designate a
    // 94-character set into G0..G3, "ESC - F" .. "ESC / F" a 96-character
    // set into G1..G3. Sets not known here leave the designation as it was.
    const auto set94 = [&](Collect c) -> std::optional<Charset> {
        if (c == '%' && final == '5') return Charset::DecSupplemental;  // "ESC ( % 5", its VT300 name
        if (c != 0) return std::nullopt;
        switch (final) {
            case 'B':
                return Charset::Ascii;
            case '0':
                return Charset::DecGraphics;
            case 'A':
                return Charset::Uk;
            case '<':
                return Charset::DecSupplemental;
            default:
                return std::nullopt;
        }
    };
    if (collect > 0xFFFF) return;
    const uint8_t first = static_cast<uint8_t>(collect > 0xFF ? collect >> 8 : collect);
    const Collect rest = collect > 0xFF ? collect & 0xFF : 0;
    if (first >= '(' && first <= '+') {
        if (const auto set = set94(rest)) designate(first - '(', *set);
        return;
    }
    if (first >= '-' && first <= '/') {
        if (rest == 0 && final == 'A') designate(first - '-' + 1, Charset::Latin1);
        return;
    }
    if (collect == '#') {
        switch (final) {
            case '3':  // DECDHL – Double-Height Line, top half
                set_line_size(LineSize::DoubleTop);
                break;
            case '4':  // DECDHL – Double-Height Line, bottom half
                set_line_size(LineSize::DoubleBottom);
                break;
            case '5':  // DECSWL – Single-Width Line
                set_line_size(LineSize::Single);
                break;
            case '6':  // DECDWL – Double-Width Line
                set_line_size(LineSize::DoubleWidth);
                break;
            case '8':  // DECALN – Screen Alignment Pattern
                scroll_top_ = 0;
                scroll_bottom_ = rows() - 1;
                for (int r = 0; r < rows(); ++r) {
                    grid().clear_row(r, Cell{});
                    Cell* row = grid().row(r);
                    std::fill(row, row + cols(), Cell{'E'});
                }
                move_to(0, 0);
                break;
            default:
                break;
        }
    }
}

void Terminal::invoke_gl(int g) {
    Charsets c = charsets_;
    c.gl = static_cast<uint8_t>(g);
    set_charsets(c);
}

void Terminal::invoke_gr(int g) {
    Charsets c = charsets_;
    c.gr = static_cast<int8_t>(g);
    set_charsets(c);
}

// A line made double-size shows half the columns: what stood in the other
// half is gone, as on DEC's terminals, and the cursor stays in the half.
void Terminal::set_line_size(LineSize size) {
    if (grid().line_size(cursor_.row) == size) return;
    grid().set_line_size(cursor_.row, size);
    if (size != LineSize::Single) {
        const int half = row_cols(cursor_.row);
        erase_cells(cursor_.row, half, cols() - 1, true);
        if (cursor_.col >= half) {
            cursor_.col = half - 1;
            cursor_.pending_wrap = false;
        }
    }
}

void Terminal::save_cursor() {
    Saved& s = modes_.alt_screen ? saved_alt_ : saved_primary_;
    s.pos = cursor_;
    s.pen = pen_;
    s.origin = modes_.origin;
    s.charsets = charsets_;
    s.saved = true;
}

void Terminal::restore_cursor() {
    const Saved& s = modes_.alt_screen ? saved_alt_ : saved_primary_;
    pen_ = s.pen;
    modes_.origin = s.origin;
    set_charsets(s.charsets);
    move_to(s.pos.row, s.pos.col);
    cursor_.pending_wrap = s.pos.pending_wrap && s.pos.col == cursor_.col && modes_.auto_wrap;
}

void Terminal::set_alt_screen(bool on, bool save_restore, bool clear) {
    if (on == modes_.alt_screen) {
        // xterm restores the cursor on leaving even when already on the primary screen.
        if (!on && save_restore) restore_cursor();
        return;
    }
    if (on) {
        if (save_restore) save_cursor();
        modes_.alt_screen = true;
        if (clear) clear_rows(0, rows() - 1);
    } else {
        if (clear) clear_rows(0, rows() - 1);
        modes_.alt_screen = false;
        if (save_restore) restore_cursor();
    }
    display_offset_ = 0;
    ++layout_epoch_;
    clear_selection();
}

void Terminal::full_reset() {
    modes_ = Modes{};
    pen_ = Pen{};
    cursor_ = CursorPos{};
    cursor_shape_ = CursorShape::Block;
    saved_primary_ = Saved{};
    saved_alt_ = Saved{};
    set_charsets(Charsets{});
    scroll_top_ = 0;
    scroll_bottom_ = rows() - 1;
    reset_tabs();
    for (int r = 0; r < rows(); ++r) {
        primary_.clear_row(r, Cell{});
        alt_.clear_row(r, Cell{});
    }
    primary_.clear_history();
    ++layout_epoch_;
    clusters_.allow_sweep();
    host_color_set_.reset();
    display_offset_ = 0;
    last_char_ = 0;
    clear_selection();
}

void Terminal::soft_reset() {
    modes_.insert = false;
    modes_.origin = false;
    modes_.auto_wrap = true;
    modes_.cursor_visible = true;
    modes_.app_cursor_keys = false;
    modes_.app_keypad = false;
    pen_ = Pen{};  // DECSCA's protection too
    set_charsets(Charsets{});
    scroll_top_ = 0;
    scroll_bottom_ = rows() - 1;
    Saved& s = modes_.alt_screen ? saved_alt_ : saved_primary_;
    s = Saved{};
    cursor_.pending_wrap = false;
}

}  // namespace varnolt::term
