// C0 controls, ESC sequences, the saved cursor, the alternate screen and the
// resets.
#include <algorithm>

#include "term/core/terminal.h"

namespace varnolt::term {

void Terminal::execute(uint8_t c) {
    switch (c) {
        case 0x07:  // BEL
            emit(EventKind::Bell);
            break;
        case 0x08:  // BS: xterm leaves the pending wrap and still moves left
            cursor_.pending_wrap = false;
            if (cursor_.col > 0) --cursor_.col;
            break;
        case 0x09: {  // HT
            int col = cursor_.col + 1;
            while (col < cols() - 1 && !tabs_[col]) ++col;
            cursor_.col = std::min(col, cols() - 1);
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
        case 0x0E:  // SO: G1 into GL
            gl_ = 1;
            break;
        case 0x0F:  // SI: G0 into GL
            gl_ = 0;
            break;
        default:
            break;
    }
}

void Terminal::esc_dispatch(Collect collect, uint8_t final) {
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
    if (collect == '(' || collect == ')') {  // SCS – designate G0 / G1
        charsets_[collect == ')'] = final == '0' ? '0' : 'B';
        return;
    }
    if (collect == '#' && final == '8') {  // DECALN – Screen Alignment Pattern
        scroll_top_ = 0;
        scroll_bottom_ = rows() - 1;
        for (int r = 0; r < rows(); ++r) {
            Cell* row = grid().row(r);
            std::fill(row, row + cols(), Cell{'E'});
            grid().set_wrapped(r, false);
        }
        move_to(0, 0);
    }
}

void Terminal::save_cursor() {
    Saved& s = modes_.alt_screen ? saved_alt_ : saved_primary_;
    s.pos = cursor_;
    s.pen = pen_;
    s.origin = modes_.origin;
    s.charsets[0] = charsets_[0];
    s.charsets[1] = charsets_[1];
    s.gl = gl_;
}

void Terminal::restore_cursor() {
    const Saved& s = modes_.alt_screen ? saved_alt_ : saved_primary_;
    pen_ = s.pen;
    modes_.origin = s.origin;
    charsets_[0] = s.charsets[0];
    charsets_[1] = s.charsets[1];
    gl_ = s.gl;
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
    clear_selection();
}

void Terminal::full_reset() {
    modes_ = Modes{};
    pen_ = Pen{};
    cursor_ = CursorPos{};
    cursor_shape_ = CursorShape::Block;
    saved_primary_ = Saved{};
    saved_alt_ = Saved{};
    charsets_[0] = charsets_[1] = 'B';
    gl_ = 0;
    scroll_top_ = 0;
    scroll_bottom_ = rows() - 1;
    reset_tabs();
    for (int r = 0; r < rows(); ++r) {
        primary_.clear_row(r, Cell{});
        alt_.clear_row(r, Cell{});
    }
    primary_.clear_history();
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
    pen_ = Pen{};
    charsets_[0] = charsets_[1] = 'B';
    gl_ = 0;
    scroll_top_ = 0;
    scroll_bottom_ = rows() - 1;
    Saved& s = modes_.alt_screen ? saved_alt_ : saved_primary_;
    s = Saved{};
    cursor_.pending_wrap = false;
}

}  // namespace varnolt::term
