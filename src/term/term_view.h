// One tab's terminal: the emulator core fed with the session's output, the
// local notices written into it, and its drawing and input in the active
// tab. The view never talks to the session itself: what it wants to send
// (key bytes, pastes, replies to the host, a new grid size) collects in
// take_commands(), which the frame loop turns into session commands.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"
#include "shell/shell.h"
#include "term/core/search.h"
#include "term/core/terminal.h"
#include "term/fonts.h"
#include "term/scheme.h"

struct ImFont;
struct ImDrawList;

namespace varnolt::term {

// What the view asks the frame loop to send to the session, in order.
struct InputCommand {
    std::string bytes;
    friend bool operator==(const InputCommand&, const InputCommand&) = default;
};
struct ResizeCommand {
    std::uint16_t cols = 0, rows = 0;
    friend bool operator==(const ResizeCommand&, const ResizeCommand&) = default;
};
using ViewCommand = std::variant<InputCommand, ResizeCommand>;

// Cell size of the terminal font at the current size.
struct CellMetrics {
    float cell_width = 8;
    float row_height = 16;
};

// A multi-line paste held for confirmation.
struct PendingPaste {
    std::string text;
    int highlighted = 0;  // 0 = paste, 1 = cancel
};

// What one frame paints for the visible cells, in painting order: cell
// backgrounds, then text runs (with their underlines), then the cursor.
struct RectPaint {
    float x0, y0, x1, y1;
    Rgb color;
    int alpha = 255;
    bool outline = false;  // a 1-wide outline inside the rectangle
};
struct TextPaint {
    float x, y;
    int row = 0, col = 0;  // the screen cell where the run starts
    float width = 0;       // chars x cell width: the underline's length
    Rgb color;
    std::string text;
    int chars = 0;
    bool underline = false;
    bool visible = false;  // holds a character other than white space
    bool bold = false;     // drawn with the bold face
    // A character placed at its own cells (1 or 2): its glyph is fitted into
    // them; 0 for a run laid out as one text.
    int cells = 0;
    // On a double-width or double-height line every cell is twice as wide
    // (and the glyphs twice as tall, of which the row shows one half).
    LineSize size = LineSize::Single;
};
struct FramePaint {
    Rgb background;  // the whole area, around the cells too
    std::vector<RectPaint> backgrounds;
    std::vector<TextPaint> runs;  // only the runs that paint something
    // Characters no installed font has: an empty box the size of their cells.
    std::vector<RectPaint> boxes;
    std::optional<RectPaint> cursor;
    std::vector<std::uint8_t> marks;  // scratch: search highlights of a row
};

// The search bar over the terminal (Ctrl+Shift+F): what was typed, the
// case switch and the matches.
struct SearchBar {
    bool open = false;
    bool match_case = false;
    std::array<char, Search::kMaxQuery * 4 + 1> text{};  // UTF-8, as typed
    bool focus_field = false;                            // the text field takes the keyboard in the next frame
    bool field_active = false;                           // it had the keyboard in the last frame
    Search search;
};

struct ShowArgs {
    const Settings& settings;
    bool input_enabled = true;
    const shell::FrameInput& input;
    ImFont* font = nullptr;  // the "term" font; nullptr = the current font
    // Where characters the font has no glyph for yet are asked for (baked
    // before a later frame); nullptr = nowhere.
    GlyphRequests* glyphs = nullptr;
    ImFont* bold_font = nullptr;  // the "term bold" font; nullptr = `font`
};

class TermView {
public:
    TermView();
    ~TermView();
    TermView(const TermView&) = delete;
    TermView& operator=(const TermView&) = delete;

    // Host output; replies the core produced on the way are queued as Input
    // commands right after, in the order the core made them.
    void feed_output(std::string_view bytes);
    // A local message on a line of its own, tagged "[varnolt]" in cyan.
    // Whatever the host left unfinished (an escape sequence, a string, half
    // a character) is dropped first, so the notice shows and the host's next
    // output (or the next session's) starts afresh.
    void write_notice(std::string_view text);
    // Lays out, handles input and draws into the remaining space of the
    // current ImGui window. Active tab only.
    void show(const ShowArgs& args);

    // Commands produced since the last call, oldest first.
    std::vector<ViewCommand> take_commands();

    bool closed = false;
    // Set when the user asks to reconnect a closed session; the frame loop
    // reads and clears it.
    bool reconnect_requested = false;

    // The size last computed from the layout and sent to the session.
    std::uint16_t cols() const { return last_cols_; }
    std::uint16_t rows() const { return last_rows_; }

    Terminal& terminal() { return *terminal_; }
    const Terminal& terminal() const { return *terminal_; }
    const std::optional<PendingPaste>& pending_paste() const { return pending_paste_; }
    bool has_focus() const { return has_focus_; }

    // The word separators of double-click selection.
    static constexpr std::u32string_view kWordSeparators = U",\u2502`|:\"' ()[]{}<>\t";

    // Building blocks of show(), public for the tests.
    void send_input(std::string bytes);
    void paste_text(std::string_view filtered);
    // Runs the paste flow (filter, confirmation) on clipboard text.
    void paste(std::string_view text, bool confirm);
    void copy_selection();
    // The frame's keyboard events in order. Returns the index of the first
    // event after one that held a paste for confirmation (events.size() when
    // none did): only those belong to the confirmation dialog.
    std::size_t handle_events(const shell::FrameInput& input, const Settings& settings);

    // --- Search in the screen and the scroll-back ---------------------------
    void open_search();
    // Closes the bar, drops the highlights and returns to the bottom.
    void close_search();
    // A new text (UTF-8) or case switch: the match nearest above the bottom
    // of the view becomes current and is brought into view.
    void set_search(std::string_view text, bool match_case);
    // Enter and F3 go up to the match above, Shift with them down; both wrap.
    void search_up();
    void search_down();
    // "n из m", "нет совпадений", or nothing while no text is typed.
    std::string search_status() const;
    const SearchBar& search_bar() const { return search_; }

private:
    void layout(float width, float height, const CellMetrics& m);
    void handle_mouse(const Settings& settings, const CellMetrics& m, float left, float top, const Waker& waker);
    void show_paste_dialog(const shell::FrameInput& input, std::size_t first_event);
    Point pointer_cell(float x, float y, float left, float top, const CellMetrics& m, Side* side) const;
    // Ctrl+Shift+F, and the keys the bar's text field takes while it has
    // the keyboard (Enter, F3, Escape).
    void handle_search_keys(const shell::FrameInput& input);
    void update_search();
    void show_search_bar(float right, float top, float scale);
    void reveal_current_match();

    std::unique_ptr<Terminal> terminal_;
    std::vector<ViewCommand> commands_;
    std::uint16_t last_cols_ = 80, last_rows_ = 24;
    std::optional<Point> anchor_;
    bool dragging_ = false;
    bool has_focus_ = false;
    bool dialog_focus_pending_ = false;
    std::optional<PendingPaste> pending_paste_;
    SearchBar search_;
    FramePaint paint_;  // reused between frames
};

struct DrawParams {
    float left = 0, top = 0;
    CellMetrics metrics;
    int rows = 0;  // the last grid size's rows
    const Scheme* scheme = nullptr;
    bool focused = true;  // filled cursor; otherwise its outline
    // Bold text in the first eight colours takes their bright variants.
    bool bold_bright = false;
    // Characters `font` has no glyph for are asked for in `glyphs` and drawn
    // as empty boxes once no font has them (at once without `glyphs`).
    const ImFont* font = nullptr;
    GlyphRequests* glyphs = nullptr;
    // Matches of the search bar, highlighted (the current one distinctly).
    const Search* search = nullptr;
};
// The colours of search matches: every match, the current one, their text.
inline constexpr Rgb kMatchBackground{0xE5, 0xC0, 0x7B};
inline constexpr Rgb kCurrentMatchBackground{0xFF, 0x8C, 0x1A};
inline constexpr Rgb kMatchText{0x10, 0x10, 0x10};
// Walks the visible cells of `term` as the display offset shows them.
void plan_frame(const Terminal& term, const DrawParams& p, FramePaint& out);
// Emits a plan into a draw list with the terminal fonts at `font_size`
// (`bold` for bold runs; nullptr = `font`).
void emit_frame(ImDrawList& dl, const FramePaint& paint, ImFont* font, ImFont* bold, float font_size,
                const CellMetrics& m);

// The metrics of `font` at `size`: "M"'s advance and the row height.
CellMetrics cell_metrics(ImFont* font, float size);

// The grid that fits an area; at least 2 by 2.
std::pair<std::uint16_t, std::uint16_t> grid_size_for(float width, float height, const CellMetrics& m);

// Wheel delta (in rows, fractional) to lines: rounded, halves away from zero.
int wheel_lines(float rows_delta);

}  // namespace varnolt::term
