// SGR (Select Graphic Rendition): parameters applied to the pen.
#pragma once

#include "term/core/cell.h"
#include "term/core/parser.h"

namespace varnolt::term {

// Applies every parameter of an SGR sequence to `pen`, in order; an empty
// sequence resets it. Codes we keep nothing for (blinking, fonts, underline
// colour) are parsed and skipped.
void apply_sgr(const Params& params, Pen& pen);

// The colour after 38, 48 or 58 at parameter `at`: "5;n" or "2;r;g;b", each
// also in the ':' form (ITU T.416, where "2" may be followed by a colour
// space). Sets `out` when the colour is well formed and returns the index of
// the colour's last parameter; a malformed ';' form consumes the rest.
int extended_color(const Params& params, int at, Color& out);

}  // namespace varnolt::term
