// Paste handling that needs no window: the control-character filter, the
// multi-line check, bracketed-paste wrapping and the confirmation preview.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::term {

// Removes C0 controls except TAB, LF and CR, DEL and the C1 controls, so a
// pasted text can never carry ESC (and thus never end a bracketed paste
// early). Invalid UTF-8 becomes U+FFFD.
std::string filter_paste(std::string_view text);

// Whether a filtered paste is held for confirmation (with confirmation on):
// in bracketed mode trailing line breaks do not count, since the shell does
// not run the text until Enter.
bool paste_needs_confirmation(std::string_view filtered, bool bracketed);

// Lines separated by LF (CRLF counts once, a lone CR separates nothing, a
// final break starts no new line); at least 1.
std::size_t count_paste_lines(std::string_view text);

// The bytes sent for a paste.
std::string wrap_paste(std::string_view filtered, bool bracketed);

inline constexpr std::size_t kPreviewLines = 20;
inline constexpr std::size_t kPreviewLineChars = 120;

// The first kPreviewLines lines, each cut after kPreviewLineChars characters
// with "…" appended.
std::vector<std::string> paste_preview(std::string_view text);

// Removes every character below U+0020 and from U+007F to U+009F (notices).
std::string strip_controls(std::string_view text);

}  // namespace varnolt::term
