// The emulator: parser actions applied to the screen model. C0 controls, ESC
// sequences, OSC strings and printing live here; CSI handlers in
// terminal_csi.cpp; selection in selection.cpp.
#include "term/core/terminal.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace varnolt::term {

namespace {

// Word separators for semantic selection.
constexpr std::u32string_view kDefaultSeparators = U",\u2502`|:\"' ()[]{}<>\t";

// DEC Special Graphics for 0x5F..0x7E.
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

int char_width(char32_t ch) {
    if (ch < 0x300) return 1;  // nothing below U+0300 combines or is wide
    int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
    return w > 2 ? 2 : w;
}

int clamp_size(int v, int max) { return std::clamp(v, 1, max); }

}  // namespace

Terminal::Terminal(int cols, int rows, std::unique_ptr<Listener> listener)
    : listener_(std::move(listener)),
      primary_(clamp_size(cols, kMaxCols), clamp_size(rows, kMaxRows), kScrollbackLines),
      alt_(clamp_size(cols, kMaxCols), clamp_size(rows, kMaxRows), 0),
      separators_(kDefaultSeparators) {
    scroll_bottom_ = this->rows() - 1;
    tabs_.assign(this->cols(), false);
    for (int c = 8; c < this->cols(); c += 8) tabs_[c] = true;
}

Terminal::~Terminal() = default;

void Terminal::feed(const char* data, size_t n) {
    if (n == 0) return;
    parser_.feed(data, n, *this);
    changed();
}

std::vector<std::string> Terminal::take_replies() { return std::exchange(outbox_, {}); }

void Terminal::emit(EventKind kind, std::string_view text, int index) {
    if (listener_) listener_->on_event(Event{kind, text, index});
}

void Terminal::reply(std::string text) {
    if (listener_) {
        listener_->on_event(Event{EventKind::Reply, text});
        return;
    }
    if (outbox_.size() >= kMaxOutbox) outbox_.erase(outbox_.begin());
    outbox_.push_back(std::move(text));
}

Cell Terminal::blank() const {
    // Erased cells take the current background (xterm's back-colour erase).
    Cell c;
    c.bg = pen_.bg;
    return c;
}

std::u32string_view Terminal::cluster(const Cell& cell) const {
    if (!cell.cluster() || cell.ch() >= clusters_.size()) return {};
    return clusters_[cell.ch()];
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
    int v = std::clamp(display_offset_ + delta, 0, history_size());
    if (v != display_offset_) {
        display_offset_ = v;
        changed();
    }
}

// --- Screen helpers -----------------------------------------------------------

void Terminal::move_to(int row, int col) {
    cursor_.row = std::clamp(row, 0, rows() - 1);
    cursor_.col = std::clamp(col, 0, cols() - 1);
    cursor_.pending_wrap = false;
}

void Terminal::scroll_up(int n) {
    int pushed = grid().scroll_up(scroll_top_, scroll_bottom_, n, blank());
    if (pushed > 0 && display_offset_ > 0) display_offset_ = std::min(display_offset_ + pushed, history_size());
}

void Terminal::scroll_down(int n) { grid().scroll_down(scroll_top_, scroll_bottom_, n, blank()); }

void Terminal::linefeed() {
    cursor_.pending_wrap = false;
    if (cursor_.row == scroll_bottom_) {
        scroll_up(1);
    } else if (cursor_.row < rows() - 1) {
        ++cursor_.row;
    }
}

void Terminal::reverse_index() {
    cursor_.pending_wrap = false;
    if (cursor_.row == scroll_top_) {
        scroll_down(1);
    } else if (cursor_.row > 0) {
        --cursor_.row;
    }
}

// Before a cell is overwritten: a wide character loses both halves.
void Terminal::fix_wide_at(Cell* row, int col) {
    const Cell& c = row[col];
    if (c.spacer() && col > 0) row[col - 1] = blank();
    if (c.wide() && col + 1 < cols()) row[col + 1] = blank();
}

void Terminal::erase_cells(int r, int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, cols() - 1);
    if (from > to) return;
    Cell* row = grid().row(r);
    fix_wide_at(row, from);
    fix_wide_at(row, to);
    std::fill(row + from, row + to + 1, blank());
    if (to == cols() - 1) grid().set_wrapped(r, false);
}

// --- Printing -----------------------------------------------------------------

void Terminal::print_ascii(const char* text, size_t n) {
    if (charsets_[gl_] == '0' || modes_.insert) {
        for (size_t i = 0; i < n; ++i) print(static_cast<unsigned char>(text[i]));
        return;
    }
    const int ncols = cols();
    const Color fg = pen_.fg, bg = pen_.bg;
    const uint32_t flags = pen_.attrs << Cell::kFlagShift;
    while (n > 0) {
        if (cursor_.pending_wrap) {
            grid().set_wrapped(cursor_.row, true);
            cursor_.col = 0;
            linefeed();
        }
        Cell* row = grid().row(cursor_.row);
        int col = cursor_.col;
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
        // Restrict: the text cannot alias the cells, so the loop can be vectorised.
        const unsigned char* __restrict src = reinterpret_cast<const unsigned char*>(text);
        Cell* __restrict dst = row + col;
        for (int j = 0; j < k; ++j) dst[j] = Cell{src[j] | flags, fg, bg};
        row[col + k - 1].bits = static_cast<unsigned char>(last) | flags;
        last_char_ = static_cast<unsigned char>(last);
        last_width_ = 1;
        text += k;
        n -= size_t(k);
        col += k;
        if (col >= ncols) {
            cursor_.col = ncols - 1;
            cursor_.pending_wrap = modes_.auto_wrap;
        } else {
            cursor_.col = col;
        }
    }
}

void Terminal::print(char32_t ch) {
    if (charsets_[gl_] == '0' && ch >= 0x5F && ch <= 0x7E) ch = kDecGraphics[ch - 0x5F];
    int w = char_width(ch);
    if (w == 0) {
        add_combining(ch);
        return;
    }
    put_char(ch, w);
}

void Terminal::put_char(char32_t ch, int w) {
    const int ncols = cols();
    if (w == 2 && ncols < 2) return;  // cannot be shown at all
    if (cursor_.pending_wrap && modes_.auto_wrap) {
        grid().set_wrapped(cursor_.row, true);
        cursor_.col = 0;
        linefeed();
    }
    if (w == 2 && cursor_.col == ncols - 1) {
        if (modes_.auto_wrap) {
            // A wide character that does not fit wraps whole; the last
            // column keeps what it had.
            grid().set_wrapped(cursor_.row, true);
            cursor_.col = 0;
            linefeed();
        } else {
            cursor_.col = ncols - 2;
        }
    }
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
    last_char_ = ch;
    last_width_ = w;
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
    Cell& c = row[col];
    if (c.empty()) return;
    std::u32string text = c.cluster() ? std::u32string(cluster(c)) : std::u32string(1, c.ch());
    if (text.size() >= kMaxClusterLength) return;
    text.push_back(mark);
    uint32_t index = intern_cluster(std::move(text));
    if (index == UINT32_MAX) return;
    c.bits = (c.bits & ~Cell::kCodeMask) | index | Cell::kCluster;
}

uint32_t Terminal::intern_cluster(std::u32string&& text) {
    if (auto it = cluster_index_.find(text); it != cluster_index_.end()) return it->second;
    if (clusters_.size() >= kMaxClusters) {
        // Keep only the clusters still on a screen, renumbered.
        std::vector<uint32_t> remap(clusters_.size(), UINT32_MAX);
        std::vector<std::u32string> kept;
        auto mark = [&](Cell& c) {
            if (!c.cluster()) return;
            uint32_t& r = remap[c.ch()];
            if (r == UINT32_MAX) {
                r = uint32_t(kept.size());
                kept.push_back(std::move(clusters_[c.ch()]));
            }
            c.bits = (c.bits & ~Cell::kCodeMask) | r;
        };
        primary_.for_each_cell(mark);
        alt_.for_each_cell(mark);
        clusters_ = std::move(kept);
        cluster_index_.clear();
        for (uint32_t i = 0; i < clusters_.size(); ++i) cluster_index_.emplace(clusters_[i], i);
        if (clusters_.size() >= kMaxClusters) return UINT32_MAX;
    }
    uint32_t index = uint32_t(clusters_.size());
    cluster_index_.emplace(text, index);
    clusters_.push_back(std::move(text));
    return index;
}

// --- C0 controls --------------------------------------------------------------

void Terminal::execute(uint8_t c) {
    switch (c) {
        case 0x07:  // BEL
            emit(EventKind::Bell);
            break;
        case 0x08:  // BS
            if (cursor_.pending_wrap) {
                cursor_.pending_wrap = false;
            } else if (cursor_.col > 0) {
                --cursor_.col;
            }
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

// --- ESC sequences ------------------------------------------------------------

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
        if (clear) {
            for (int r = 0; r < rows(); ++r) alt_.clear_row(r, blank());
        }
    } else {
        if (clear) {
            for (int r = 0; r < rows(); ++r) alt_.clear_row(r, blank());
        }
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
    tabs_.assign(cols(), false);
    for (int c = 8; c < cols(); c += 8) tabs_[c] = true;
    for (int r = 0; r < rows(); ++r) {
        primary_.clear_row(r, Cell{});
        alt_.clear_row(r, Cell{});
    }
    primary_.clear_history();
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

// --- OSC ----------------------------------------------------------------------

namespace {

int hex_digit(char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

// One channel of "rgb:" notation: 1 to 4 hex digits scaled to 8 bits.
std::optional<int> parse_channel(std::string_view s) {
    if (s.empty() || s.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : s) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v * 16 + unsigned(d);
    }
    unsigned max = (1u << (4 * s.size())) - 1;
    return int((v * 255 + max / 2) / max);
}

// "rgb:R/G/B" or "#RGB".."#RRRRGGGGBBBB"; colour names are not known here.
std::optional<uint32_t> parse_color(std::string_view s) {
    int ch[3];
    if (s.starts_with("rgb:")) {
        s.remove_prefix(4);
        for (int i = 0; i < 3; ++i) {
            size_t slash = s.find('/');
            if ((i < 2) != (slash != std::string_view::npos)) return std::nullopt;
            auto v = parse_channel(s.substr(0, slash));
            if (!v) return std::nullopt;
            ch[i] = *v;
            s = i < 2 ? s.substr(slash + 1) : std::string_view{};
        }
    } else if (s.starts_with('#') && s.size() > 1 && (s.size() - 1) % 3 == 0 && s.size() <= 13) {
        // "#" notation keeps the high bits of each channel.
        size_t n = (s.size() - 1) / 3;
        for (size_t i = 0; i < 3; ++i) {
            unsigned v = 0;
            for (char c : s.substr(1 + i * n, n)) {
                int d = hex_digit(c);
                if (d < 0) return std::nullopt;
                v = v * 16 + unsigned(d);
            }
            ch[i] = n == 1 ? int(v * 17) : int(v >> (4 * (n - 2)));
        }
    } else {
        return std::nullopt;
    }
    return uint32_t(ch[0]) << 16 | uint32_t(ch[1]) << 8 | uint32_t(ch[2]);
}

std::optional<int> parse_number(std::string_view s) {
    if (s.empty() || s.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Splits off the text before the next ';'.
std::string_view next_field(std::string_view& s) {
    size_t semi = s.find(';');
    std::string_view field = s.substr(0, semi);
    s = semi == std::string_view::npos ? std::string_view{} : s.substr(semi + 1);
    return field;
}

}  // namespace

void Terminal::osc_dispatch(std::string_view data) {
    std::string_view rest = data;
    auto ps = parse_number(next_field(rest));
    if (!ps) return;
    switch (*ps) {
        case 0:
        case 2:
            emit(rest.empty() ? EventKind::TitleReset : EventKind::TitleSet, rest);
            break;
        case 4:  // palette entries: "4;index;spec;index;spec..."
            while (!rest.empty()) {
                auto index = parse_number(next_field(rest));
                std::string_view spec = next_field(rest);
                if (!index || *index > 255) break;
                if (spec == "?") {
                    emit(EventKind::ColorQuery, {}, *index);
                } else if (auto rgb = parse_color(spec)) {
                    host_colors_[*index] = *rgb;
                    host_color_set_[*index] = true;
                }
            }
            break;
        case 10:
        case 11:
        case 12:  // dynamic colours; further specs go to the following entries
            for (int index = kHostForeground + (*ps - 10); !rest.empty() && index <= kHostCursor; ++index) {
                std::string_view spec = next_field(rest);
                if (spec == "?") {
                    emit(EventKind::ColorQuery, {}, index);
                } else if (auto rgb = parse_color(spec)) {
                    host_colors_[index] = *rgb;
                    host_color_set_[index] = true;
                }
            }
            break;
        case 104:  // reset palette entries (all when none listed)
            if (rest.empty()) {
                for (int i = 0; i < 256; ++i) host_color_set_[i] = false;
            }
            while (!rest.empty()) {
                auto index = parse_number(next_field(rest));
                if (index && *index <= 255) host_color_set_[*index] = false;
            }
            break;
        case 110:
        case 111:
        case 112:
            host_color_set_[kHostForeground + (*ps - 110)] = false;
            break;
        case 52: {  // clipboard: "52;targets;data"
            next_field(rest);
            if (rest == "?") {
                emit(EventKind::ClipboardLoad);
            } else {
                emit(EventKind::ClipboardStore, rest);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace varnolt::term

namespace varnolt::term {

void Terminal::resize(int cols, int rows) {
    cols = clamp_size(cols, kMaxCols);
    rows = clamp_size(rows, kMaxRows);
    if (cols == this->cols() && rows == this->rows()) return;
    // Each screen keeps its own cursor through the resize: the active one the
    // live cursor, the other the one saved when it was left.
    CursorPos& primary_cursor = modes_.alt_screen ? saved_primary_.pos : cursor_;
    CursorPos& alt_cursor = modes_.alt_screen ? cursor_ : saved_alt_.pos;
    auto resize_screen = [&](Grid& g, CursorPos& cursor, bool reflow) {
        if (cursor.pending_wrap) cursor.col = g.cols();
        g.resize(cols, rows, reflow, cursor.row, cursor.col);
        cursor.pending_wrap = cursor.col == cols;
        if (cursor.pending_wrap) cursor.col = cols - 1;
    };
    resize_screen(primary_, primary_cursor, true);
    resize_screen(alt_, alt_cursor, false);
    saved_alt_.pos.row = std::min(saved_alt_.pos.row, rows - 1);
    saved_alt_.pos.col = std::min(saved_alt_.pos.col, cols - 1);
    saved_primary_.pos.row = std::min(saved_primary_.pos.row, rows - 1);
    saved_primary_.pos.col = std::min(saved_primary_.pos.col, cols - 1);
    scroll_top_ = 0;
    scroll_bottom_ = rows - 1;
    const int old_cols = int(tabs_.size());
    tabs_.resize(cols, false);
    for (int c = old_cols; c < cols; ++c) tabs_[c] = c % 8 == 0;
    display_offset_ = std::min(display_offset_, history_size());
    clear_selection();
    changed();
}

}  // namespace varnolt::term
