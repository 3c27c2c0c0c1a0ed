// Painting the visible cells: backgrounds per cell, text in runs, then the
// cursor. Runs of characters that share a colour are laid out as one text,
// which keeps the number of shapes near the number of coloured segments.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "term/term_view.h"

namespace varnolt::term {

namespace {

ImU32 to_col32(Rgb c, int alpha = 255) { return IM_COL32(c.r, c.g, c.b, alpha); }

// Characters whose glyphs sit in a row without drifting from the cell grid:
// ASCII, Cyrillic, box drawing and block elements. Everything else is placed
// at its own cell.
bool mergeable(char32_t c) { return c <= 0x7F || (c >= 0x400 && c <= 0x4FF) || (c >= 0x2500 && c <= 0x259F); }

bool blank(char32_t c) { return c == U' ' || c == U'\t' || c == 0xA0 || c == 0x3000; }

enum class Glyph { Present, Waiting, Missing };

// Whether the font can draw `c`; a glyph it lacks is asked for, and is
// missing for good once no font had it.
Glyph glyph_state(char32_t c, const DrawParams& p) {
    if (!p.font || c < 0x80) return Glyph::Present;
    if (const ImFontGlyph* g = p.font->FindGlyphNoFallback(static_cast<ImWchar>(c))) {
        // An emoji in black and white from a text font: a colour font may have it.
        if (!g->Colored && p.glyphs && emoji_like(c)) p.glyphs->want_colour(c);
        return Glyph::Present;
    }
    return p.glyphs && p.glyphs->add(c) ? Glyph::Waiting : Glyph::Missing;
}

// Marks the columns of absolute line `line` that matches cover: 1, or 2 for
// the current match. False when none does.
bool mark_matches(const Search& search, const SearchMatch* current, int64_t line, int cols,
                  std::vector<std::uint8_t>& marks) {
    const std::span<const SearchMatch> on_line = search.matches_in(line, line);
    if (on_line.empty()) return false;
    marks.assign(static_cast<std::size_t>(cols), 0);
    for (const SearchMatch& m : on_line) {
        const int from = m.first_line == line ? m.first_col : 0;
        const int to = std::min(m.last_line == line ? m.last_col : cols - 1, cols - 1);
        const std::uint8_t mark = &m == current ? 2 : 1;
        for (int c = std::max(0, from); c <= to; ++c) marks[static_cast<std::size_t>(c)] = mark;
    }
    return true;
}

// Bold in one of the first eight colours shows its bright variant, as xterm
// draws it.
Color brightened(Color c, bool bold) {
    return bold && c.kind() == Color::Kind::Indexed && c.index() < 8 ? Color::indexed(c.index() + 8) : c;
}

}  // namespace

void plan_frame(const Terminal& term, const DrawParams& p, FramePaint& out) {
    // Strings of old runs keep their capacity when the vector is reused.
    std::size_t used_runs = 0;
    out.backgrounds.clear();
    out.boxes.clear();
    out.cursor.reset();

    const Scheme& scheme = *p.scheme;
    FramePalette palette = make_frame_palette(host_colors_of(term), scheme);
    // A reversed screen (DECSCNM) swaps the default colours everywhere,
    // the margin around the cells included, as xterm does.
    const bool reversed = term.modes().reverse_video;
    if (reversed) std::swap(palette.default_text, palette.default_background);
    out.background = reversed ? palette.default_background : scheme.background;
    const float rh = p.metrics.row_height;
    const int rows = std::min(p.rows, term.rows());
    const int cols = term.cols();
    const int offset = term.display_offset();
    // The absolute number of grid line 0, for the search's matches.
    const int64_t line0 = term.first_absolute_line() + term.history_size();
    const SearchMatch* current =
        p.search && p.search->current() >= 0 ? &p.search->matches()[p.search->current()] : nullptr;

    TextPaint* run = nullptr;
    bool run_merge = false;
    const auto finish_run = [&] {
        if (run && (run->visible || run->underline)) ++used_runs;
        run = nullptr;
    };

    for (int row = 0; row < rows; ++row) {
        const std::span<const Cell> cells = term.visible_row(row);
        const int line = row - offset;
        const float y = p.top + row * rh;
        // A double-size line shows half its cells, each twice as wide.
        const LineSize size = term.line_size(line);
        const float cw = p.metrics.cell_width * (size == LineSize::Single ? 1 : 2);
        const int shown = term.line_cols(line);
        const bool marked = p.search && mark_matches(*p.search, current, line0 + line, cols, out.marks);
        for (int col = 0; col < shown; ++col) {
            const Cell& cell = cells[col];
            if (cell.spacer()) continue;
            const bool bold = cell.has(kBold);
            Rgb fg = resolve(p.bold_bright ? brightened(cell.fg, bold) : cell.fg, ColorRole::Text, palette);
            Rgb bg = resolve(cell.bg, ColorRole::Background, palette);
            if (cell.has(kInverse)) std::swap(fg, bg);
            if (marked && out.marks[col]) {
                fg = kMatchText;
                bg = out.marks[col] == 2 ? kCurrentMatchBackground : kMatchBackground;
            }
            if (term.is_selected(line, col)) {
                fg = scheme.foreground;
                bg = scheme.selection;
            }
            const bool wide = cell.wide();
            const float x = p.left + col * cw;
            if (!(bg == out.background)) out.backgrounds.push_back({x, y, x + (wide ? 2 : 1) * cw, y + rh, bg});
            if (cell.has(kHidden)) continue;

            // A cell with combining marks holds the index of its text, not a character.
            const char32_t ch = cell.empty() ? U' ' : term.base_char(cell);
            const bool merge = mergeable(ch) && !cell.cluster();
            if (ch >= 0x80) {
                const Glyph g = glyph_state(ch, p);
                if (cell.cluster())
                    for (char32_t c : term.cluster(cell).substr(1)) glyph_state(c, p);
                if (g != Glyph::Present) {
                    // Never the font's fallback glyph: that one marks invalid bytes.
                    finish_run();
                    const float inset = 1;
                    if (g == Glyph::Missing)
                        out.boxes.push_back(
                            {x + inset, y + inset, x + (wide ? 2 : 1) * cw - inset, y + rh - inset, fg, 255, true});
                    continue;
                }
            }
            const bool underline = cell.has(kUnderline);
            const bool extend = run && run->row == row && run_merge && merge && run->color == fg &&
                                run->underline == underline && run->bold == bold && !wide &&
                                col == run->col + run->chars;
            if (!extend) {
                finish_run();
                if (used_runs == out.runs.size()) out.runs.emplace_back();
                run = &out.runs[used_runs];
                run->x = x;
                run->y = y;
                run->row = row;
                run->col = col;
                run->color = fg;
                run->text.clear();
                run->chars = 0;
                run->underline = underline;
                run->visible = false;
                run->bold = bold;
                run->cells = merge ? 0 : wide ? 2 : 1;
                run->size = size;
                run_merge = merge;
            }
            if (cell.empty())
                run->text += ' ';
            else
                term.append_utf8(cell, run->text);
            run->chars += 1;
            run->width = run->chars * cw;
            if (!blank(ch)) run->visible = true;
        }
    }
    finish_run();
    out.runs.resize(used_runs);

    // The cursor covers one cell whatever shape the host asked for, and does
    // not blink.
    if (!term.cursor_visible()) return;
    Point cur = term.cursor();
    const int screen_row = cur.line + offset;
    if (screen_row < 0 || screen_row >= rows || cur.col < 0 || cur.col >= cols) return;
    if (cur.col > 0 && term.visible_row(screen_row)[cur.col].spacer()) cur.col -= 1;
    const float cw = p.metrics.cell_width * (term.line_size(cur.line) == LineSize::Single ? 1 : 2);
    const float x = p.left + cur.col * cw, y = p.top + screen_row * rh;
    const Rgb ink = reversed ? scheme.background : scheme.foreground;
    if (p.focused) {
        const auto dim = [](std::uint8_t v) {
            return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v * 0.7 + 0.5), 0, 255));
        };
        const Rgb c{dim(ink.r), dim(ink.g), dim(ink.b)};
        out.cursor = RectPaint{x, y, x + cw, y + rh, c, 179, false};
    } else {
        out.cursor = RectPaint{x, y, x + cw, y + rh, ink, 255, true};
    }
}

namespace {

// A character at its own cells: a glyph wider than them (a symbol from a
// proportional font, an emoji) is scaled down to fit, a narrower one is
// centred; colour glyphs keep their colours.
void emit_own_cells(ImDrawList& dl, const TextPaint& t, ImFont* font, float font_size, const CellMetrics& m,
                    ImU32 col) {
    const char* text = t.text.data();
    unsigned int c = 0;
    const int len = ImTextCharFromUtf8(&c, text, text + t.text.size());
    if (len <= 0 || static_cast<std::size_t>(len) != t.text.size()) {
        // With combining marks: the run's text as it is.
        dl.AddText(font, font_size, ImVec2(t.x, t.y), col, text, text + t.text.size());
        return;
    }
    const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c));
    if (!g) return;
    const float box = t.cells * m.cell_width;
    const float advance = g->AdvanceX * font_size / font->FontSize;
    float size = font_size, x = t.x, y = t.y;
    if (advance > box + 0.5f) {
        size = font_size * box / advance;
        y += (font_size - size) * 0.5f;
    } else if (advance < box - 0.5f) {
        x += (box - advance) * 0.5f;
    }
    font->RenderChar(&dl, size, ImVec2(x, y), col, static_cast<ImWchar>(c));
}

// A run on a double-size line: each glyph twice as wide, and on a
// double-height line twice as tall, clipped to the half this row shows.
void emit_double(ImDrawList& dl, const TextPaint& t, ImFont* font, float font_size, const CellMetrics& m, ImU32 col) {
    const float scale = font_size / font->FontSize;
    const float sx = 2 * scale, sy = (t.size == LineSize::DoubleWidth ? 1 : 2) * scale;
    const float y = t.size == LineSize::DoubleBottom ? t.y - m.row_height : t.y;
    const bool clip = t.size != LineSize::DoubleWidth;
    if (clip)
        dl.PushClipRect(ImVec2(dl.GetClipRectMin().x, t.y), ImVec2(dl.GetClipRectMax().x, t.y + m.row_height), true);
    const char* s = t.text.data();
    const char* end = s + t.text.size();
    float pen = t.x;
    for (int cell = 0; s < end; ++cell) {
        unsigned int c = 0;
        const int n = ImTextCharFromUtf8(&c, s, end);
        if (n <= 0) break;
        s += n;
        // A run of its own cells holds one character (with its marks); a
        // merged run one character per cell.
        if (t.cells == 0) pen = t.x + static_cast<float>(cell) * 2 * m.cell_width;
        const ImFontGlyph* g = font->FindGlyph(static_cast<ImWchar>(c));
        if (!g) continue;
        if (g->Visible) {
            dl.PrimReserve(6, 4);
            dl.PrimRectUV(ImVec2(pen + g->X0 * sx, y + g->Y0 * sy), ImVec2(pen + g->X1 * sx, y + g->Y1 * sy),
                          ImVec2(g->U0, g->V0), ImVec2(g->U1, g->V1), g->Colored ? (col | ~IM_COL32_A_MASK) : col);
        }
        if (t.cells > 0) pen += g->AdvanceX * sx;
    }
    if (clip) dl.PopClipRect();
}

}  // namespace

void emit_frame(ImDrawList& dl, const FramePaint& paint, ImFont* font, ImFont* bold, float font_size,
                const CellMetrics& m) {
    for (const RectPaint& r : paint.backgrounds)
        dl.AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), to_col32(r.color, r.alpha));
    for (const TextPaint& t : paint.runs) {
        const ImU32 col = to_col32(t.color);
        ImFont* f = t.bold && bold ? bold : font;
        if (t.visible) {
            if (t.size != LineSize::Single)
                emit_double(dl, t, f, font_size, m, col);
            else if (t.cells > 0)
                emit_own_cells(dl, t, f, font_size, m, col);
            else
                dl.AddText(f, font_size, ImVec2(t.x, t.y), col, t.text.data(), t.text.data() + t.text.size());
        }
        // The line under double-height text is the bottom half's.
        if (t.underline && t.size != LineSize::DoubleTop)
            dl.AddRectFilled(ImVec2(t.x, t.y + m.row_height - 1), ImVec2(t.x + t.width, t.y + m.row_height), col);
    }
    for (const RectPaint& r : paint.boxes)
        dl.AddRect(ImVec2(r.x0 + 0.5f, r.y0 + 0.5f), ImVec2(r.x1 - 0.5f, r.y1 - 0.5f), to_col32(r.color), 0, 0, 1.0f);
    if (const auto& c = paint.cursor) {
        if (c->outline)
            dl.AddRect(ImVec2(c->x0 + 0.5f, c->y0 + 0.5f), ImVec2(c->x1 - 0.5f, c->y1 - 0.5f), to_col32(c->color), 0, 0,
                       1.0f);
        else
            dl.AddRectFilled(ImVec2(c->x0, c->y0), ImVec2(c->x1, c->y1), to_col32(c->color, c->alpha));
    }
}

}  // namespace varnolt::term
