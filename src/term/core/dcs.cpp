// Device control strings. The one answered is DECRQSS, a host asking for a
// setting as the control function that would set it. The answer is built
// from the terminal's own numbers only: nothing of what the host sent comes
// back, so a string planted in the screen cannot be typed into its shell.
#include <string>

#include "term/core/terminal.h"

namespace varnolt::term {

namespace {

// The SGR parameters for a colour: 30-37/90-97 (or 40-47/100-107), else
// the 256-colour or direct form.
void append_color(std::string& out, Color c, bool background) {
    switch (c.kind()) {
        case Color::Kind::Default:
            return;
        case Color::Kind::Indexed: {
            const int i = c.index();
            const int base = background ? 40 : 30;
            if (i < 8)
                out += ";" + std::to_string(base + i);
            else if (i < 16)
                out += ";" + std::to_string(base + 60 + i - 8);
            else
                out += (background ? ";48;5;" : ";38;5;") + std::to_string(i);
            return;
        }
        case Color::Kind::Rgb:
            out += (background ? ";48;2;" : ";38;2;") + std::to_string(c.r()) + ";" + std::to_string(c.g()) + ";" +
                   std::to_string(c.b());
            return;
    }
}

}  // namespace

void Terminal::dcs_dispatch(const Params& params, Collect collect, uint8_t final, std::string_view data) {
    last_char_ = 0;
    // DECRQSS – Request Selection or Setting: "DCS $ q Pt ST"
    if (collect == '$' && final == 'q' && params.count == 0) {
        // xterm's convention (DEC's manuals have the digits swapped): 1 valid, 0 not.
        if (auto value = setting_report(data))
            reply("\x1bP1$r" + *value + "\x1b\\");
        else
            reply("\x1bP0$r\x1b\\");
    }
}

std::optional<std::string> Terminal::setting_report(std::string_view request) const {
    if (request == "m") {  // SGR
        static constexpr struct {
            uint32_t attr;
            const char* code;
        } kAttrs[] = {{kBold, ";1"},    {kDim, ";2"},    {kItalic, ";3"}, {kUnderline, ";4"},
                      {kInverse, ";7"}, {kHidden, ";8"}, {kStrike, ";9"}};
        std::string out = "0";
        for (const auto& a : kAttrs)
            if (pen_.attrs & a.attr) out += a.code;
        append_color(out, pen_.fg, false);
        append_color(out, pen_.bg, true);
        return out + "m";
    }
    if (request == "r")  // DECSTBM
        return std::to_string(scroll_top_ + 1) + ";" + std::to_string(scroll_bottom_ + 1) + "r";
    if (request == " q") {  // DECSCUSR
        const int steady = cursor_shape_ == CursorShape::Block ? 2 : cursor_shape_ == CursorShape::Underline ? 4 : 6;
        return std::to_string(modes_.cursor_blinking ? steady - 1 : steady) + " q";
    }
    if (request == "\"p") return std::string("62;1\"p");  // DECSCL: a VT220, 7-bit controls
    if (request == "\"q")                                 // DECSCA
        return std::string(pen_.attrs & Pen::kProtectedAttr ? "1" : "0") + "\"q";
    // DECSLRM ("s") among them: there are no left and right margins.
    return std::nullopt;
}

}  // namespace varnolt::term
