// Painting the visible cells: backgrounds per cell, text in runs, then the
// cursor. Runs of characters that share a colour are laid out as one text,
// which keeps the number of shapes near the number of coloured segments.
#include <imgui.h>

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

// Asks for a glyph the font does not have yet.
void want_glyph(char32_t c, const DrawParams& p) {
    if (p.font && !p.font->FindGlyphNoFallback(static_cast<ImWchar>(c))) p.glyphs->add(c);
}

}  // namespace

void plan_frame(const Terminal& term, const DrawParams& p, FramePaint& out) {
    // Strings of old runs keep their capacity when the vector is reused.
    std::size_t used_runs = 0;
    out.backgrounds.clear();
    out.cursor.reset();

    const Scheme& scheme = *p.scheme;
    const FramePalette palette = make_frame_palette(host_colors_of(term), scheme);
    const float cw = p.metrics.cell_width, rh = p.metrics.row_height;
    const int rows = std::min(p.rows, term.rows());
    const int cols = term.cols();
    const int offset = term.display_offset();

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
        for (int col = 0; col < cols; ++col) {
            const Cell& cell = cells[col];
            if (cell.spacer()) continue;
            Rgb fg = resolve(cell.fg, ColorRole::Text, palette);
            Rgb bg = resolve(cell.bg, ColorRole::Background, palette);
            if (cell.has(kInverse)) std::swap(fg, bg);
            if (term.is_selected(line, col)) {
                fg = scheme.foreground;
                bg = scheme.selection;
            }
            const bool wide = cell.wide();
            const float x = p.left + col * cw;
            if (!(bg == scheme.background)) out.backgrounds.push_back({x, y, x + (wide ? 2 : 1) * cw, y + rh, bg});
            if (cell.has(kHidden)) continue;

            // A cell with combining marks holds the index of its text, not a character.
            const char32_t ch = cell.empty() ? U' ' : term.base_char(cell);
            const bool merge = mergeable(ch) && !cell.cluster();
            if (ch >= 0x80 && p.glyphs) {
                if (cell.cluster()) {
                    for (char32_t c : term.cluster(cell)) want_glyph(c, p);
                } else {
                    want_glyph(ch, p);
                }
            }
            const bool underline = cell.has(kUnderline);
            const bool extend = run && run->row == row && run_merge && merge && run->color == fg &&
                                run->underline == underline && !wide && col == run->col + run->chars;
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
    const float x = p.left + cur.col * cw, y = p.top + screen_row * rh;
    if (p.focused) {
        const auto dim = [](std::uint8_t v) {
            return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v * 0.7 + 0.5), 0, 255));
        };
        const Rgb c{dim(scheme.foreground.r), dim(scheme.foreground.g), dim(scheme.foreground.b)};
        out.cursor = RectPaint{x, y, x + cw, y + rh, c, 179, false};
    } else {
        out.cursor = RectPaint{x, y, x + cw, y + rh, scheme.foreground, 255, true};
    }
}

void emit_frame(ImDrawList& dl, const FramePaint& paint, ImFont* font, float font_size, float row_height) {
    for (const RectPaint& r : paint.backgrounds)
        dl.AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), to_col32(r.color, r.alpha));
    for (const TextPaint& t : paint.runs) {
        const ImU32 col = to_col32(t.color);
        if (t.visible) dl.AddText(font, font_size, ImVec2(t.x, t.y), col, t.text.data(), t.text.data() + t.text.size());
        if (t.underline)
            dl.AddRectFilled(ImVec2(t.x, t.y + row_height - 1), ImVec2(t.x + t.width, t.y + row_height), col);
    }
    if (const auto& c = paint.cursor) {
        if (c->outline)
            dl.AddRect(ImVec2(c->x0 + 0.5f, c->y0 + 0.5f), ImVec2(c->x1 - 0.5f, c->y1 - 0.5f), to_col32(c->color), 0, 0,
                       1.0f);
        else
            dl.AddRectFilled(ImVec2(c->x0, c->y0), ImVec2(c->x1, c->y1), to_col32(c->color, c->alpha));
    }
}

}  // namespace varnolt::term
