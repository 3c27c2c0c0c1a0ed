// The terminal emulator core: host output in, a screen model out.
//
//   Terminal term(80, 24);
//   term.feed(bytes);                 // parses and applies everything
//   for (auto& r : term.take_replies()) send(r);
//   term.visible_row(r)               // cells to draw, honouring the display offset
//
// Three layers: the Parser turns bytes into actions and knows no screen; the
// Terminal applies them to its Grids, one handler per control function, and
// collects what it must answer in one outbox; the view draws the model. xterm
// semantics for what xterm-256color programs send. Nothing here does I/O, and
// nothing the host sends can crash it or grow its memory without bound. One
// thread only.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "term/core/cell.h"
#include "term/core/clusters.h"
#include "term/core/grid.h"
#include "term/core/parser.h"
#include "term/core/selection.h"

namespace varnolt::term {

// Host-settable colour table: 256 palette entries, then the special ones.
inline constexpr int kHostColorCount = 269;
inline constexpr int kHostForeground = 256;  // OSC 10
inline constexpr int kHostBackground = 257;  // OSC 11
inline constexpr int kHostCursor = 258;      // OSC 12
inline constexpr int kHostDimBlack = 259;    // ..266 dim white
inline constexpr int kHostBrightForeground = 267;
inline constexpr int kHostDimForeground = 268;

// Modes a host can set; the view reads them (keys, paste) and nothing else
// acts on the mouse and focus ones: they are remembered, never reported.
struct Modes {
    bool app_cursor_keys = false;      // DECCKM
    bool app_keypad = false;           // DECKPAM / DECKPNM
    bool auto_wrap = true;             // DECAWM
    bool cursor_visible = true;        // DECTCEM
    bool cursor_blinking = false;      // ?12
    bool insert = false;               // IRM
    bool origin = false;               // DECOM
    bool newline = false;              // LNM: LF also returns the carriage
    bool reverse_video = false;        // DECSCNM
    bool alt_screen = false;           // 47 / 1047 / 1049
    bool bracketed_paste = false;      // 2004
    bool synchronized_update = false;  // 2026: inside a begin..end block
    // 1007: kept as the host sets it, but never done (the wheel is never
    // turned into keys), so DECRQM reports it permanently reset.
    bool alternate_scroll = true;
    bool urgency_hints = true;         // 1042
    bool focus_events = false;         // 1004
    bool allow_column_switch = false;  // 40: DECCOLM may act
    bool columns_132 = false;          // DECCOLM, as last honoured (the window keeps its size)
    int mouse_tracking = 0;            // 9, 1000, 1001, 1002, 1003 or 0
    int mouse_encoding = 0;            // 1005, 1006, 1015 or 0
};

enum class CursorShape : uint8_t { Block, Underline, Bar };

// The character sets a host can designate into G0..G3 (SCS): 94-character
// sets (US ASCII, DEC Special Graphics, UK, DEC Supplemental) and the
// 96-character ISO Latin-1 supplement.
enum class Charset : uint8_t { Ascii, DecGraphics, Uk, DecSupplemental, Latin1 };

// G0..G3 and what is invoked where. GR starts with nothing in it: the
// Latin-1 letters of UTF-8 text stay themselves until a host asks for
// LS1R, LS2R or LS3R.
struct Charsets {
    Charset g[4] = {Charset::Ascii, Charset::Ascii, Charset::Ascii, Charset::Ascii};
    uint8_t gl = 0;      // the set in GL (SI, SO, LS2, LS3)
    int8_t gr = -1;      // the set in GR, -1 for none
    int8_t single = -1;  // SS2 or SS3: the set of the next character only
    // Nothing to map: the printing fast paths may run.
    bool plain() const { return g[gl] == Charset::Ascii && gr < 0 && single < 0; }
    bool operator==(const Charsets&) const = default;
};

// What the host asks of the window rather than of the screen. Answers to
// the host never come this way: they wait in the outbox (take_replies).
enum class EventKind {
    TitleSet,  // OSC 0/2, `text` is the title
    TitleReset,
    ClipboardStore,       // OSC 52 with data (`text` is the raw Base64 payload)
    ClipboardLoad,        // OSC 52 query
    ColorQuery,           // OSC 4/10/11/12 "?", `index` is the table entry
    TextAreaSizeRequest,  // CSI 14 t
    Bell,
    CursorBlinkingChange,
};

struct Event {
    EventKind kind;
    std::string_view text;  // valid only during the call
    int index = -1;
};

class Listener {
public:
    virtual ~Listener() = default;
    // Called on the terminal's thread while it processes output.
    virtual void on_event(const Event& event) = 0;
};

class Terminal final : private ParserHandler {
public:
    static constexpr int kScrollbackLines = 10000;
    // Sizes come from the window layout, but a bound keeps a mistake cheap.
    static constexpr int kMaxCols = 2000;
    static constexpr int kMaxRows = 1000;
    // Replies wait here until taken; a host flooding queries while nobody
    // takes them loses the oldest beyond this.
    static constexpr size_t kMaxOutbox = 1024;
    static constexpr size_t kMaxClusters = ClusterTable::kMaxClusters;

    // `scrollback`: lines kept above the primary screen (0..kScrollbackLines).
    Terminal(int cols = 80, int rows = 24, std::unique_ptr<Listener> listener = nullptr,
             int scrollback = kScrollbackLines);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Parses and applies all of the bytes.
    void feed(const char* data, size_t n);
    void feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }
    void feed(std::span<const std::byte> bytes) { feed(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
    // Drops whatever sequence or character the host left unfinished, so that
    // what is fed next (a local notice, a new session) starts afresh.
    void cancel_sequence() { parser_.reset(); }

    // Answers to the host produced since the last call, oldest first.
    std::vector<std::string> take_replies() { return std::exchange(outbox_, {}); }

    // Re-wraps the primary screen and its scroll-back to the new width; the
    // alternate screen is clipped. The cursor's row stays where it was unless
    // it would leave the screen, and a taller screen pulls lines back from
    // the scroll-back. Clears the selection.
    void resize(int cols, int rows);
    int cols() const { return grid().cols(); }
    int rows() const { return grid().rows(); }

    // --- Drawing -----------------------------------------------------------
    // Cells of a grid line, -history_size()..rows()-1; exactly cols() cells.
    std::span<const Cell> line(int grid_line) const { return {grid().line(grid_line), size_t(cols())}; }
    // Cells of screen row 0..rows()-1 as seen at the current display offset.
    std::span<const Cell> visible_row(int screen_row) const { return line(screen_row - display_offset_); }
    bool line_wrapped(int grid_line) const { return grid().wrapped(grid_line); }
    // How the line is drawn, and the columns it shows (half on a
    // double-width or double-height line).
    LineSize line_size(int grid_line) const { return grid().line_size(grid_line); }
    int line_cols(int grid_line) const { return grid().line_cols(grid_line); }
    // The character of a cell; for a cell with combining marks, its base.
    char32_t base_char(const Cell& cell) const { return cell.cluster() ? cluster_base(cell) : cell.ch(); }
    // Full text (base + combining marks) of a cell with Cell::cluster() set.
    std::u32string_view cluster(const Cell& cell) const { return clusters_.text(cell.ch()); }
    // Appends the cell's text as UTF-8 (nothing for an empty cell or spacer).
    void append_utf8(const Cell& cell, std::string& out) const;

    // Cursor in grid coordinates (line 0..rows()-1), its visibility (DECTCEM)
    // and the shape the host asked for (DECSCUSR).
    Point cursor() const { return {cursor_.row, cursor_.col}; }
    bool cursor_visible() const { return modes_.cursor_visible; }
    CursorShape cursor_shape() const { return cursor_shape_; }
    const Modes& modes() const { return modes_; }
    const Charsets& charsets() const { return charsets_; }
    // Changes whenever anything visible may have changed.
    uint64_t generation() const { return generation_; }
    // Changes whenever lines may have been rewritten other than by output
    // scrolling them: a resize (reflow), the scroll-back cleared, the other
    // screen shown. Absolute line numbers (first_absolute_line) count from
    // the same start between two changes.
    uint64_t layout_epoch() const { return layout_epoch_; }

    // --- Scroll-back view --------------------------------------------------
    int history_size() const { return grid().history(); }
    // The absolute number of grid line -history_size(): lines keep their
    // absolute number (this + grid line) while output scrolls them.
    int64_t first_absolute_line() const { return grid().pushed() - grid().history(); }
    // Lines the view is scrolled back (0 = live screen). While above 0, output
    // that pushes lines into the scroll-back raises it by as much, so the
    // same text stays in view.
    int display_offset() const { return display_offset_; }
    // Positive delta scrolls into the scroll-back; clamped to 0..history_size().
    void scroll_display(int delta);
    void scroll_to_bottom() { scroll_display(-display_offset_); }

    // --- Selection ---------------------------------------------------------
    void set_word_separators(std::u32string_view separators) { separators_ = separators; }
    // Starts a selection at one point (a semantic or lines selection already
    // covers a word or a line).
    void start_selection(SelectionKind kind, Point point, Side side);
    // Moves the selection's other end.
    void update_selection(Point point, Side side);
    void clear_selection() {
        selection_.reset();
        resolved_.reset();
    }
    // The selected cells, or nothing when there is no selection or it is empty.
    std::optional<SelectionRange> selection_range() const;
    // Fast per-cell query for drawing (grid coordinates).
    bool is_selected(int line, int col) const;
    // xterm's rules: trailing blanks of each line dropped, soft-wrapped lines
    // joined, hard line ends as "\n". A lines selection ends with "\n"; a block
    // selection puts "\n" between its lines only.
    std::string selection_text() const;

    // --- Host-set colours --------------------------------------------------
    // 0xRRGGBB when the host set entry `index` (0..268), else nothing.
    std::optional<uint32_t> host_color(int index) const;

    // --- The shell's working folder -----------------------------------------
    // As the shell last reported it (OSC 7, OSC 633 "P;Cwd=", OSC 1337
    // "CurrentDir="; see parse_working_folder): its absolute path and host,
    // empty until a report; `serial` counts the reports.
    struct WorkingFolder {
        std::string path;
        std::string host;
        uint64_t serial = 0;
    };
    const WorkingFolder& working_folder() const { return working_folder_; }

    // --- Measurements ------------------------------------------------------
    // Bytes held by both screens and the scroll-back.
    size_t memory_bytes() const { return primary_.memory_bytes() + alt_.memory_bytes(); }
    // Passes over every cell for unused combined characters so far.
    uint64_t cluster_sweeps() const { return clusters_.sweeps(); }

private:
    struct CursorPos {
        int row = 0, col = 0;
        bool pending_wrap = false;
    };
    // What DECSC keeps (xterm: position, pending wrap, pen with the
    // protection of DECSCA, origin mode, character sets and shifts).
    struct Saved {
        CursorPos pos;
        Pen pen;
        bool origin = false;
        Charsets charsets;
        bool saved = false;  // DECSC ran since the last reset (DECRQM 1048)
    };
    struct Selection {
        SelectionKind kind;
        int64_t start_line, end_line;  // absolute (grid line + pushed)
        int start_col, end_col;
        Side start_side, end_side;
    };
    // The resolved selection (absolute lines), kept for is_selected().
    struct Resolved {
        int64_t first_line, last_line;
        int first_col, last_col;
        bool block;
    };
    using CsiHandler = void (Terminal::*)(const Params&);
    struct CsiTable;
    struct ModeEntry;

    // ParserHandler
    void print(char32_t ch) override;
    void print_ascii(const char* text, size_t n) override;
    void print_text(const char32_t* text, size_t n) override;
    void execute(uint8_t control) override;
    void esc_dispatch(Collect collect, uint8_t final) override;
    void csi_dispatch(const Params& params, Collect collect, uint8_t final) override;
    void osc_dispatch(std::string_view data) override;
    void dcs_dispatch(const Params& params, Collect collect, uint8_t final, std::string_view data) override;

    char32_t cluster_base(const Cell& cell) const;
    Grid& grid() { return modes_.alt_screen ? alt_ : primary_; }
    const Grid& grid() const { return modes_.alt_screen ? alt_ : primary_; }
    Cell blank() const;
    void changed() { ++generation_; }
    void emit(EventKind kind, std::string_view text = {}, int index = -1);
    void reply(std::string text);

    // Cursor and screen helpers.
    int top_limit() const { return modes_.origin ? scroll_top_ : 0; }
    int bottom_limit() const { return modes_.origin ? scroll_bottom_ : rows() - 1; }
    // The columns of the cursor's line (half of them on a double-size line).
    int row_cols(int row) const { return grid().line_cols(row); }
    // A cursor left beyond a double-size line's half by a move up or down
    // stays on its last column.
    void fit_cursor_to_row() {
        if (cursor_.col >= row_cols(cursor_.row)) cursor_.col = row_cols(cursor_.row) - 1;
    }
    void move_to(int row, int col);
    void wrap_line();
    void linefeed();
    void reverse_index();
    void scroll_up(int n);
    void scroll_down(int n);
    void fix_wide_at(Cell* row, int col);
    // Blanks columns from..to of a row; erasing to the end of the line also
    // ends its wrap unless `keep_wrap` (ECH).
    void erase_cells(int row, int from, int to, bool keep_wrap = false);
    void clear_rows(int from, int to);
    // DECSED, DECSEL: like erase_cells, but cells protected by DECSCA stay.
    void erase_unprotected(int row, int from, int to);
    void reset_tabs();
    char32_t map_charset(char32_t ch);
    void set_charsets(const Charsets& c);
    void designate(int g, Charset set);
    void invoke_gl(int g);
    void invoke_gr(int g);
    void set_line_size(LineSize size);
    void put_char(char32_t ch, int width);
    void add_combining(char32_t mark);
    void combine(Cell& cell, char32_t mark);
    size_t combine_marks(Cell& cell, const char32_t* text, size_t i, size_t n);
    void save_cursor();
    void restore_cursor();
    void set_alt_screen(bool on, bool save_restore, bool clear);
    void full_reset();
    void soft_reset();
    void set_host_color(int index, std::string_view spec);

    // Selection helpers (selection.cpp).
    void resolve_selection();
    char32_t base_char(int line, int col) const;
    bool is_separator(int line, int col) const;
    Point word_start(Point p) const;
    Point word_end(Point p) const;

    // Modes (modes.cpp): one table serves SM, RM, DECSET, DECRST and DECRQM.
    static const ModeEntry* find_mode(int number, bool dec);
    void set_modes(const Params& p, bool dec, bool on);
    void report_mode(const Params& p, bool dec);
    void mode_origin(bool on);
    void mode_auto_wrap(bool on);
    void mode_cursor_blinking(bool on);
    void mode_alt_screen_47(bool on);
    void mode_alt_screen_1047(bool on);
    void mode_save_cursor_1048(bool on);
    void mode_alt_screen_1049(bool on);
    void mode_column_switch(bool on);
    int report_save_cursor_1048() const;
    int report_permanently_reset() const;

    // Answers to DECRQSS: the setting's own control function, or nothing.
    std::optional<std::string> setting_report(std::string_view request) const;

    // CSI handlers, one per control function (terminal_csi.cpp, modes.cpp).
    static const CsiTable& csi_table();
    void CSI_ICH(const Params& p);         // Insert Characters
    void CSI_CUU(const Params& p);         // Cursor Up
    void CSI_CUD(const Params& p);         // Cursor Down
    void CSI_CUF(const Params& p);         // Cursor Forward
    void CSI_CUB(const Params& p);         // Cursor Backward
    void CSI_CNL(const Params& p);         // Cursor Next Line
    void CSI_CPL(const Params& p);         // Cursor Preceding Line
    void CSI_CHA(const Params& p);         // Cursor Character Absolute
    void CSI_CUP(const Params& p);         // Cursor Position
    void CSI_CHT(const Params& p);         // Cursor Horizontal Tab
    void CSI_ED(const Params& p);          // Erase in Display
    void CSI_DECSED(const Params& p);      // Selective Erase in Display
    void CSI_EL(const Params& p);          // Erase in Line
    void CSI_DECSEL(const Params& p);      // Selective Erase in Line
    void CSI_IL(const Params& p);          // Insert Lines
    void CSI_DL(const Params& p);          // Delete Lines
    void CSI_DCH(const Params& p);         // Delete Characters
    void CSI_SU(const Params& p);          // Scroll Up
    void CSI_SD(const Params& p);          // Scroll Down
    void CSI_ECH(const Params& p);         // Erase Characters
    void CSI_CBT(const Params& p);         // Cursor Backward Tab
    void CSI_HPA(const Params& p);         // Character Position Absolute
    void CSI_HPR(const Params& p);         // Character Position Relative
    void CSI_REP(const Params& p);         // Repeat preceding character
    void CSI_DA1(const Params& p);         // Primary Device Attributes
    void CSI_DA2(const Params& p);         // Secondary Device Attributes
    void CSI_DA3(const Params& p);         // Tertiary Device Attributes
    void CSI_VPA(const Params& p);         // Line Position Absolute
    void CSI_VPR(const Params& p);         // Line Position Relative
    void CSI_HVP(const Params& p);         // Horizontal and Vertical Position
    void CSI_TBC(const Params& p);         // Tab Clear
    void CSI_SM(const Params& p);          // Set Mode
    void CSI_DECSET(const Params& p);      // DEC Private Mode Set
    void CSI_RM(const Params& p);          // Reset Mode
    void CSI_DECRST(const Params& p);      // DEC Private Mode Reset
    void CSI_SGR(const Params& p);         // Select Graphic Rendition
    void CSI_DSR(const Params& p);         // Device Status Report
    void CSI_DECDSR(const Params& p);      // DEC Device Status Report
    void CSI_DECSTR(const Params& p);      // Soft Terminal Reset
    void CSI_DECRQM(const Params& p);      // Request Mode (ANSI)
    void CSI_DECRQM_DEC(const Params& p);  // Request Mode (DEC private)
    void CSI_DECSCUSR(const Params& p);    // Set Cursor Style
    void CSI_DECSTBM(const Params& p);     // Set Top and Bottom Margins
    void CSI_SCOSC(const Params& p);       // Save Cursor (ANSI.SYS)
    void CSI_SCORC(const Params& p);       // Restore Cursor (ANSI.SYS)
    void CSI_XTWINOPS(const Params& p);    // Window manipulation
    void CSI_XTSAVE(const Params& p);      // Save DEC private modes (accepted, nothing kept)
    void CSI_XTRESTORE(const Params& p);   // Restore DEC private modes (accepted)
    void CSI_SL(const Params& p);          // Scroll Left
    void CSI_SR(const Params& p);          // Scroll Right
    void CSI_DECSCA(const Params& p);      // Select Character Protection Attribute

    Parser parser_;
    std::unique_ptr<Listener> listener_;
    std::vector<std::string> outbox_;
    Grid primary_;
    Grid alt_;
    Modes modes_;
    CursorPos cursor_;
    CursorShape cursor_shape_ = CursorShape::Block;
    Pen pen_;
    Saved saved_primary_;
    Saved saved_alt_;
    int scroll_top_ = 0;
    int scroll_bottom_ = 0;
    std::vector<bool> tabs_;
    Charsets charsets_;
    // Copy of charsets_.plain(), read by the printing fast paths.
    bool plain_charsets_ = true;
    // The character just printed and its width, for REP; 0 once anything
    // other than a graphic character came after it.
    char32_t last_char_ = 0;
    int last_width_ = 1;
    int display_offset_ = 0;
    uint64_t generation_ = 0;
    uint64_t layout_epoch_ = 0;
    std::optional<Selection> selection_;
    std::optional<Resolved> resolved_;
    std::u32string separators_;
    std::array<uint32_t, kHostColorCount> host_colors_{};
    std::bitset<kHostColorCount> host_color_set_;
    ClusterTable clusters_;
    WorkingFolder working_folder_;
};

}  // namespace varnolt::term
