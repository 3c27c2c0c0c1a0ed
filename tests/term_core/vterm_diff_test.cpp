// Differential test: the same byte streams fed to our core and to libvterm's
// screen layer must give the same visible screen, cursor and cell attributes,
// on the subset of control functions both implement the same way.
#include <gtest/gtest.h>
#include <utf8proc.h>
#include <vterm.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "term/core/terminal.h"

namespace varnolt::term {
namespace {

class VTermPeer {
public:
    VTermPeer(int cols, int rows) : vt_(vterm_new(rows, cols)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
    }
    ~VTermPeer() { vterm_free(vt_); }
    void feed(const std::string& s) {
        vterm_input_write(vt_, s.data(), s.size());
        vterm_screen_flush_damage(screen_);
        char drain[4096];
        while (vterm_output_read(vt_, drain, sizeof drain) > 0) {
        }
    }
    VTermScreenCell cell(int row, int col) const {
        VTermScreenCell c{};
        vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
        return c;
    }
    Point cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return {pos.row, pos.col};
    }

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

std::string utf8(char32_t cp) {
    std::string s;
    if (cp < 0x80)
        s += char(cp);
    else if (cp < 0x800)
        s += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    else if (cp < 0x10000)
        s += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    else
        s += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
              char(0x80 | (cp & 0x3F))};
    return s;
}

std::string describe(const VTermColor& c) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return "default";
    if (VTERM_COLOR_IS_INDEXED(&c)) return "idx" + std::to_string(c.indexed.idx);
    char buf[16];
    snprintf(buf, sizeof buf, "#%02x%02x%02x", c.rgb.red, c.rgb.green, c.rgb.blue);
    return buf;
}

std::string describe(const Color& c) {
    switch (c.kind()) {
        case Color::Kind::Default:
            return "default";
        case Color::Kind::Indexed:
            return "idx" + std::to_string(c.index());
        case Color::Kind::Rgb: {
            char buf[16];
            snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r(), c.g(), c.b());
            return buf;
        }
    }
    return "?";
}

// The first difference between the two screens, or "" when they agree.
std::string difference(const Terminal& ours, const VTermPeer& peer) {
    Point cursor = ours.cursor();
    // After a double-width character at the right edge xterm's cursor stays on
    // the last column (its spacer half), libvterm's on the character.
    if (cursor.col > 0 && ours.line(cursor.line)[cursor.col].spacer() && peer.cursor().col == cursor.col - 1)
        --cursor.col;
    if (cursor != peer.cursor()) {
        return "cursor: ours " + std::to_string(ours.cursor().line) + "," + std::to_string(ours.cursor().col) +
               " libvterm " + std::to_string(peer.cursor().line) + "," + std::to_string(peer.cursor().col);
    }
    for (int r = 0; r < ours.rows(); ++r) {
        auto row = ours.line(r);
        for (int c = 0; c < ours.cols(); ++c) {
            const Cell& a = row[c];
            VTermScreenCell b = peer.cell(r, c);
            std::string where = "row " + std::to_string(r) + " col " + std::to_string(c) + ": ";
            if (a.spacer()) continue;  // libvterm's continuation cell holds no state worth comparing
            std::string ta, tb;
            if (a.empty())
                ta = " ";
            else
                ours.append_utf8(a, ta);
            // libvterm can leave the second half of a partly overwritten wide
            // character behind (0xFFFFFFFF); we blank it.
            if (b.chars[0] == 0xFFFFFFFF) continue;
            // Likewise the first half whose second half was erased.
            // Likewise the first half whose second half was erased: we erase
            // both halves (in the current background), so nothing to compare.
            if (b.width == 1 && b.chars[0] > 0x7F && utf8proc_charwidth(utf8proc_int32_t(b.chars[0])) == 2) {
                if (a.empty()) continue;
            }
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && b.chars[i]; ++i) tb += utf8(b.chars[i]);
            if (tb.empty()) tb = " ";
            if (ta != tb) return where + "text ours '" + ta + "' libvterm '" + tb + "'";
            // libvterm reports width 2 for any cell followed by a stray second
            // half; only a character that is wide has to be wide in both.
            const bool b_wide = b.width == 2 && utf8proc_charwidth(utf8proc_int32_t(b.chars[0])) == 2;
            if (ta != " " && (a.width() == 2) != b_wide)
                return where + "width ours " + std::to_string(a.width()) + " libvterm " + std::to_string(b.width) +
                       " text " + ta;
            const bool a_blank = a.empty() || ta == " ";
            if (!a_blank) {
                if (a.has(kBold) != bool(b.attrs.bold)) return where + "bold";
                if (a.has(kItalic) != bool(b.attrs.italic)) return where + "italic";
                if (a.has(kUnderline) != bool(b.attrs.underline)) return where + "underline";
                if (a.has(kInverse) != bool(b.attrs.reverse)) return where + "inverse";
                if (a.has(kStrike) != bool(b.attrs.strike)) return where + "strike";
                if (describe(a.fg) != describe(b.fg))
                    return where + "fg ours " + describe(a.fg) + " libvterm " + describe(b.fg);
            }
            if (describe(a.bg) != describe(b.bg))
                return where + "bg ours " + describe(a.bg) + " libvterm " + describe(b.bg);
        }
    }
    return "";
}

// Random streams of what full-screen programs send, backspaces and combining
// marks among them. Left out on purpose, because the two differ there by
// design: REP (libvterm lacks it).
class StreamGen {
public:
    StreamGen(uint32_t seed, int cols, int rows) : rng_(seed), cols_(cols), rows_(rows) {}

    std::string token() {
        switch (pick(24)) {
            case 0:
            case 1:
            case 2: {
                std::string s;
                for (int n = 1 + pick(20); n > 0; --n) s += char(0x20 + pick(0x5F));
                return s;
            }
            case 3:
                // LF from the pending-wrap state: xterm ends it, libvterm keeps
                // it. A cursor move first ends it in both.
                return pick(2) ? "\r\n" : "\x1b[C\n";
            case 4:
                return pick(2) ? "\r" : "\t";
            case 5:
                return csi(std::to_string(pick(rows_ + 3)) + ";" + std::to_string(pick(cols_ + 3)), 'H');
            case 6:
                // CUU/CUD from outside a scroll region: xterm stops at the
                // margin, libvterm at the screen edge. Only compared without one.
                return csi(std::to_string(pick(rows_ + 2)), region_ ? "CD"[pick(2)] : "ABCD"[pick(4)]);
            case 7:
                return csi(std::to_string(pick(cols_ + 2)), "Gd"[pick(2)]);
            case 8:
                return csi(std::to_string(pick(3)), "JK"[pick(2)]);
            case 9:
                // libvterm skips ICH/DCH outside the scroll region; xterm does not.
                // From a fresh column: at the pending-wrap position xterm's
                // ICH/DCH end the pending wrap, libvterm's keep it.
                return csi(std::to_string(1 + pick(cols_)), 'G') +
                       csi(std::to_string(pick(cols_ / 2)), region_ ? 'X' : "@PX"[pick(3)]);
            case 10:
                return sgr();
            case 11:
                return sgr();
            case 12: {
                if (pick(3) == 0) {
                    region_ = false;
                    return "\x1b[r";
                }
                // An invalid region: xterm ignores it, libvterm still homes the cursor.
                int top = 1 + pick(rows_ - 1), bottom = top + 1 + pick(rows_ - top);
                region_ = top > 1 || bottom < rows_;
                return csi(std::to_string(top) + ";" + std::to_string(bottom), 'r');
            }
            case 13:
                // IND, NEL, RI after a cursor move: from the pending-wrap state
                // libvterm keeps the pending wrap across them, xterm does not.
                return std::string("\x1b[C\x1b") + "DEM"[pick(3)];
            case 14:
                // xterm keeps a saved cursor per screen, libvterm one for both.
                if (alt_) return "";
                // xterm saves the pending-wrap state too, libvterm not: save
                // after a cursor move, which ends it in both. Restoring, xterm
                // takes the saved state, libvterm keeps the current one: a
                // move first ends that too.
                return pick(2) ? "\x1b[C\x1b"
                                 "7"
                               : "\x1b[C\x1b"
                                 "8";
            case 15: {
                // Without auto-wrap the cursor after a wide character at the
                // edge differs (see difference()), and so does what follows.
                if (nowrap_) return "";
                static const char32_t wide[] = {U'中', U'文', U'字', 0x1F600, U'ア'};
                // Followed by a letter: after a wide character at the right
                // edge the two keep the cursor on different halves until the
                // next character wraps.
                return utf8(wide[pick(5)]) + "w";
            }
            case 16: {
                static const char32_t other[] = {U'Я', U'ж', U'─', U'│', U'┼', U'█', U'é', U'→'};
                std::string s;
                for (int n = 1 + pick(6); n > 0; --n) s += utf8(other[pick(8)]);
                return s;
            }
            case 17:
                if (pick(4)) return "";
                nowrap_ = pick(2);
                // Turning auto-wrap off in the pending-wrap state: libvterm
                // still wraps at the next character, xterm does not.
                return nowrap_ ? "\x1b[C\x1b[?7l" : "\x1b[?7h";
            case 18:
                alt_ = !alt_;
                return alt_ ? "\x1b[C\x1b[?1049h" : "\x1b[?1049l";
            case 19: {
                // Line drawing, switched back at once: libvterm does not keep
                // the character sets with a saved cursor, xterm does.
                std::string s = "\x1b(0";
                // Not "_" (blank in xterm, itself in libvterm) nor "y" and "z"
                // (libvterm's slanted variants of <= and >=).
                static const char kDrawing[] = "`abcdefghijklmnopqrstuvwx{|}~";
                for (int n = 1 + pick(6); n > 0; --n) s += kDrawing[pick(sizeof kDrawing - 1)];
                return s + "\x1b(B";
            }
            case 20:
                return csi(std::to_string(pick(rows_)), "ST"[pick(2)]);
            case 21: {
                // Insert mode for ASCII only: libvterm 0.1.4 inserts one cell
                // for a double-width character.
                std::string s = "\x1b[4h";
                for (int n = 1 + pick(8); n > 0; --n) s += char(0x21 + pick(0x5E));
                return s + "\x1b[4l";
            }
            case 22: {
                // Backspaces, also right after a full line, then something to
                // show where the cursor went.
                std::string s(1 + pick(3), '\b');
                return pick(2) ? s + char('a' + pick(26)) : s;
            }
            case 23: {
                // Combining marks on a letter or a wide character, at most
                // two (libvterm keeps six characters per cell). Away from
                // the right edge: there libvterm 0.1.4 sometimes moves the
                // cursor to the next line for a mark (outside a scroll
                // region), and without auto-wrap the base differs (see 15).
                if (nowrap_) return "";
                static const char32_t marks[] = {0x301, 0x300, 0x308, 0x327, 0x20D7};
                std::string s = "\x1b[C\x1b[2D";
                s += pick(3) ? std::string(1, char('a' + pick(26))) : utf8(U'中');
                for (int n = 1 + pick(2); n > 0; --n) s += utf8(marks[pick(5)]);
                return s;
            }
        }
        return "";
    }

private:
    int pick(int n) { return n <= 0 ? 0 : int(rng_() % unsigned(n)); }
    static std::string csi(const std::string& params, char final) { return "\x1b[" + params + final; }
    std::string sgr() {
        static const int simple[] = {0, 1, 3, 4, 7, 9, 22, 23, 24, 27, 29, 39, 49};
        std::string p;
        for (int n = 1 + pick(3); n > 0; --n) {
            if (!p.empty()) p += ';';
            switch (pick(6)) {
                case 0:
                    p += std::to_string(simple[pick(13)]);
                    break;
                case 1:
                    p += std::to_string(30 + pick(8) + (pick(2) ? 60 : 0));
                    break;
                case 2:
                    p += std::to_string(40 + pick(8) + (pick(2) ? 60 : 0));
                    break;
                case 3:
                    p += (pick(2) ? "38;5;" : "48;5;") + std::to_string(pick(256));
                    break;
                case 4:
                    p += (pick(2) ? "38;2;" : "48;2;") + std::to_string(pick(256)) + ";" + std::to_string(pick(256)) +
                         ";" + std::to_string(pick(256));
                    break;
                case 5:
                    p += std::to_string(1 + pick(4));
                    break;
            }
        }
        return csi(p, 'm');
    }
    std::mt19937 rng_;
    int cols_, rows_;
    bool region_ = false;
    bool alt_ = false;
    bool nowrap_ = false;
};

TEST(VTermDiff, RandomStreams) {
    const int kCols = 20, kRows = 8;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        StreamGen gen(seed, kCols, kRows);
        // libvterm restores an all-zero pen when nothing was saved: save first.
        std::vector<std::string> tokens = {
            "\x1b"
            "7"};
        for (int i = 0; i < 300; ++i) tokens.push_back(gen.token());
        Terminal ours(kCols, kRows);
        VTermPeer peer(kCols, kRows);
        for (size_t i = 0; i < tokens.size(); ++i) {
            ours.feed(tokens[i]);
            peer.feed(tokens[i]);
            if (getenv("DIFF_TRACE") && seed == uint32_t(atoi(getenv("DIFF_TRACE"))))
                fprintf(stderr, "%zu ours %d,%d vterm %d,%d\n", i, ours.cursor().line, ours.cursor().col,
                        peer.cursor().line, peer.cursor().col);
            std::string diff = difference(ours, peer);
            if (!diff.empty()) {
                if (getenv("DIFF_DUMP")) {
                    FILE* f = fopen(getenv("DIFF_DUMP"), "wb");
                    for (size_t k = 0; k <= i; ++k) fprintf(f, "%s%c", tokens[k].c_str(), 0);
                    fclose(f);
                }
                std::string tail;
                for (size_t k = getenv("DIFF_TRACE") ? 0 : i >= 6 ? i - 6 : 0; k <= i; ++k) {
                    for (unsigned char ch : tokens[k]) {
                        if (ch == 0x1b)
                            tail += "\\e";
                        else if (ch < 0x20)
                            tail += "^" + std::string(1, char('@' + ch));
                        else
                            tail += char(ch);
                    }
                    tail += " | ";
                }
                FAIL() << "seed " << seed << " token " << i << ": " << diff << "\nlast tokens: " << tail;
            }
        }
    }
}

// Output recorded from real programs in a 80 x 24 pseudo-terminal.
TEST(VTermDiff, RecordedStreams) {
    const char* files[] = {"ls_color.bin", "vim.bin", "htop.bin", "less.bin"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(VARNOLT_SOURCE_DIR) + "/tests/term_core/data/" + name, std::ios::binary);
        ASSERT_TRUE(in) << "missing recording";
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string bytes = ss.str();
        Terminal ours(80, 24);
        VTermPeer peer(80, 24);
        // Chunks of an odd size, compared after each.
        for (size_t at = 0; at < bytes.size(); at += 97) {
            std::string chunk = bytes.substr(at, 97);
            ours.feed(chunk);
            peer.feed(chunk);
            ASSERT_EQ(difference(ours, peer), "") << "after byte " << at + chunk.size();
        }
    }
}

}  // namespace
}  // namespace varnolt::term
