// A start-up failure here is written to standard error by the caller; there
// is no window to show it in.
#include "shell/shell.h"

namespace varnolt::shell {

void show_fatal_error(const std::string&) {}

}  // namespace varnolt::shell
