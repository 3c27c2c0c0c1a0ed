// Character sets: designation into G0..G3 (SCS), the shifts that invoke them
// into GL and GR, and the mapping of a printed character through them. Only
// printing asks, and only while a set other than ASCII is in use: the fast
// paths skip all of this while Charsets::plain() holds.
#include "term/core/terminal.h"

namespace varnolt::term {

namespace {

// DEC Special Graphics for 0x5F..0x7E.
constexpr char32_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// A position 0x20..0x7F of a set to the character it stands for.
char32_t map_position(Charset set, char32_t pos) {
    switch (set) {
        case Charset::Ascii:
            return pos;
        case Charset::DecGraphics:
            return pos >= 0x5F && pos <= 0x7E ? kDecGraphics[pos - 0x5F] : pos;
        case Charset::Uk:
            return pos == '#' ? U'£' : pos;
        case Charset::DecSupplemental:
            // The upper half of DEC's multinational set: Latin-1 but for
            // five places; its reserved places keep Latin-1's characters.
            switch (pos) {
                case 0x20:
                case 0x7F:
                    return pos;
                case 0x28:
                    return U'¤';
                case 0x57:
                    return U'Œ';
                case 0x5D:
                    return U'Ÿ';
                case 0x77:
                    return U'œ';
                case 0x7D:
                    return U'ÿ';
                default:
                    return pos + 0x80;
            }
        case Charset::Latin1:
            return pos + 0x80;
    }
    return pos;
}

}  // namespace

void Terminal::set_charsets(const Charsets& c) {
    charsets_ = c;
    plain_charsets_ = c.plain();
}

void Terminal::designate(int g, Charset set) {
    Charsets c = charsets_;
    c.g[g] = set;
    set_charsets(c);
}

// The character a printed one stands for in the sets in use. A single shift
// (SS2, SS3) takes the next character of the GL range from G2 or G3; the GR
// range (U+00A0..U+00FF, Latin-1 letters as UTF-8 sends them) is mapped only
// once a host invoked a set there.
char32_t Terminal::map_charset(char32_t ch) {
    Charsets c = charsets_;
    char32_t out = ch;
    if (ch >= 0x20 && ch < 0x80) {
        const int g = c.single >= 0 ? c.single : c.gl;
        // Space stays space, whatever set is in GL.
        if (ch != 0x20) out = map_position(c.g[g], ch);
    } else if (ch >= 0xA0 && ch <= 0xFF && c.gr >= 0) {
        out = map_position(c.g[c.gr], ch - 0x80);
    }
    if (c.single >= 0) {
        c.single = -1;
        set_charsets(c);
    }
    return out;
}

}  // namespace varnolt::term
