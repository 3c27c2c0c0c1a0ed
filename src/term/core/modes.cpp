// Terminal modes: one table, keyed by number and kind (ANSI or DEC private),
// serves SM, RM, DECSET, DECRST and DECRQM.
#include <string>

#include "term/core/terminal.h"

namespace varnolt::term {

struct Terminal::ModeEntry {
    uint16_t number;
    bool dec;
    // What DECRQM reports: the mode's flag, or for one-of modes (mouse
    // tracking, mouse encoding) the field that holds the number while set.
    bool Modes::*flag = nullptr;
    int Modes::*choice = nullptr;
    // Where setting the mode does more than change the flag, this does it all.
    void (Terminal::*apply)(bool on) = nullptr;
    // Where DECRQM's answer is not the flag's: the state to report.
    int (Terminal::*report)() const = nullptr;
};

const Terminal::ModeEntry* Terminal::find_mode(int number, bool dec) {
    static constexpr ModeEntry kModes[] = {
        {4, false, &Modes::insert},                                        // IRM
        {20, false, &Modes::newline},                                      // LNM
        {1, true, &Modes::app_cursor_keys},                                // DECCKM
        {5, true, &Modes::reverse_video},                                  // DECSCNM
        {6, true, &Modes::origin, nullptr, &Terminal::mode_origin},        // DECOM
        {7, true, &Modes::auto_wrap, nullptr, &Terminal::mode_auto_wrap},  // DECAWM
        {12, true, &Modes::cursor_blinking, nullptr, &Terminal::mode_cursor_blinking},
        {25, true, &Modes::cursor_visible},  // DECTCEM
        {9, true, nullptr, &Modes::mouse_tracking},
        {1000, true, nullptr, &Modes::mouse_tracking},
        {1001, true, nullptr, &Modes::mouse_tracking},
        {1002, true, nullptr, &Modes::mouse_tracking},
        {1003, true, nullptr, &Modes::mouse_tracking},
        {1004, true, &Modes::focus_events},
        {1005, true, nullptr, &Modes::mouse_encoding},
        {1006, true, nullptr, &Modes::mouse_encoding},
        {1015, true, nullptr, &Modes::mouse_encoding},
        {1007, true, &Modes::alternate_scroll, nullptr, nullptr, &Terminal::report_permanently_reset},
        {1042, true, &Modes::urgency_hints},
        {47, true, &Modes::alt_screen, nullptr, &Terminal::mode_alt_screen_47},
        {1047, true, &Modes::alt_screen, nullptr, &Terminal::mode_alt_screen_1047},
        {1048, true, nullptr, nullptr, &Terminal::mode_save_cursor_1048, &Terminal::report_save_cursor_1048},
        {1049, true, &Modes::alt_screen, nullptr, &Terminal::mode_alt_screen_1049},
        {3, true, &Modes::columns_132, nullptr, &Terminal::mode_column_switch},  // DECCOLM
        {40, true, &Modes::allow_column_switch},
        {2004, true, &Modes::bracketed_paste},
        {2026, true, &Modes::synchronized_update},
    };
    for (const ModeEntry& m : kModes)
        if (m.number == number && m.dec == dec) return &m;
    return nullptr;
}

void Terminal::set_modes(const Params& p, bool dec, bool on) {
    for (int i = 0; i < p.count; ++i) {
        const ModeEntry* m = find_mode(p.get(i, 0), dec);
        if (!m) continue;
        if (m->apply)
            (this->*m->apply)(on);
        else if (m->flag)
            modes_.*m->flag = on;
        else if (m->choice)
            modes_.*m->choice = on ? m->number : 0;
    }
}

// DECRQM's answer: 0 not recognised, 1 set, 2 reset, 4 permanently reset.
void Terminal::report_mode(const Params& p, bool dec) {
    const int number = p.get(0, 0);
    const ModeEntry* m = find_mode(number, dec);
    int state = 0;
    if (m && m->flag) state = modes_.*m->flag ? 1 : 2;
    if (m && m->choice) state = modes_.*m->choice == number ? 1 : 2;
    if (m && m->report) state = (this->*m->report)();
    reply(std::string(dec ? "\x1b[?" : "\x1b[") + std::to_string(number) + ";" + std::to_string(state) + "$y");
}

void Terminal::mode_origin(bool on) {
    modes_.origin = on;
    move_to(top_limit(), 0);
}

void Terminal::mode_auto_wrap(bool on) {
    modes_.auto_wrap = on;
    if (!on) cursor_.pending_wrap = false;
}

void Terminal::mode_cursor_blinking(bool on) {
    if (modes_.cursor_blinking == on) return;
    modes_.cursor_blinking = on;
    emit(EventKind::CursorBlinkingChange);
}

void Terminal::mode_alt_screen_47(bool on) { set_alt_screen(on, false, false); }
void Terminal::mode_alt_screen_1047(bool on) { set_alt_screen(on, false, !on); }
void Terminal::mode_save_cursor_1048(bool on) { on ? save_cursor() : restore_cursor(); }
void Terminal::mode_alt_screen_1049(bool on) { set_alt_screen(on, true, on); }

// DECCOLM: the window's size is the user's, so the columns stay; but where
// the host may switch (mode 40), the switch does to the screen what it does
// on a VT100: cleared, margins reset, cursor home. Without mode 40 nothing
// happens, as in xterm.
void Terminal::mode_column_switch(bool on) {
    if (!modes_.allow_column_switch) return;
    modes_.columns_132 = on;
    clear_rows(0, rows() - 1);
    scroll_top_ = 0;
    scroll_bottom_ = rows() - 1;
    move_to(0, 0);
}

// 1048 is set while a cursor is saved on this screen.
int Terminal::report_save_cursor_1048() const {
    return (modes_.alt_screen ? saved_alt_ : saved_primary_).saved ? 1 : 2;
}

// A mode the terminal knows but never acts on, whatever the host sets.
int Terminal::report_permanently_reset() const { return 4; }

// SM – Set Mode
void Terminal::CSI_SM(const Params& p) { set_modes(p, false, true); }
// RM – Reset Mode
void Terminal::CSI_RM(const Params& p) { set_modes(p, false, false); }
// DECSET – DEC Private Mode Set
void Terminal::CSI_DECSET(const Params& p) { set_modes(p, true, true); }
// DECRST – DEC Private Mode Reset
void Terminal::CSI_DECRST(const Params& p) { set_modes(p, true, false); }
// DECRQM – Request Mode (ANSI)
void Terminal::CSI_DECRQM(const Params& p) { report_mode(p, false); }
// DECRQM – Request Mode (DEC private)
void Terminal::CSI_DECRQM_DEC(const Params& p) { report_mode(p, true); }

}  // namespace varnolt::term
