// Parsing of OSC strings and of the colour notations hosts use in them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnolt::term {

// "rgb:R/G/B" (1 to 4 hex digits per channel, scaled to 8 bits) or "#RGB" up
// to "#RRRRGGGGBBBB" (high bits kept), as 0xRRGGBB. Colour names are not known.
std::optional<uint32_t> parse_color(std::string_view spec);

// A decimal number of at most five digits (OSC and palette numbers).
std::optional<int> parse_number(std::string_view s);

// Splits off the text before the next ';' (all of it when there is none).
std::string_view next_field(std::string_view& s);

// Longest working folder a shell may report; longer reports are dropped.
inline constexpr size_t kMaxWorkingFolder = 4096;

// A shell's report of its working folder: the absolute path, and the host
// it names where the form has one.
struct WorkingFolderReport {
    std::string path;
    std::string host;
};

// The working folder in OSC `ps` with the text after its number: OSC 7
// "file://host/path" (percent-encoded), OSC 633 "P;Cwd=path" (with "\\"
// and "\xAB" escapes) and OSC 1337 "CurrentDir=path". The path is only
// ever listed, never run, but it is the host's text: anything but an
// absolute path of at most kMaxWorkingFolder bytes without control
// characters is no report.
std::optional<WorkingFolderReport> parse_working_folder(int ps, std::string_view rest);

}  // namespace varnolt::term
