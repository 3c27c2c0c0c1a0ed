// OpenSSH's client configuration file read as OpenSSH reads it: one keyword
// and its arguments per line (keywords in any case, "=" or white space after
// the keyword, double quotes around arguments with spaces, CRLF lines), with
// its Includes expanded in place (globs; relative paths from ~/.ssh), and
// the Host patterns OpenSSH matches host names with.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnolt::import {

struct ConfigLine {
    std::string keyword;  // lower case
    std::vector<std::string> args;
    std::string file;  // as displayed, for the report
    std::size_t number = 0;
};

struct ConfigText {
    std::vector<ConfigLine> lines;
    std::vector<std::string> problems;  // Includes that could not be read, loops, lines that do not parse
};

// Includes nested deeper than this are left out, as OpenSSH refuses them.
inline constexpr int kMaxIncludeDepth = 16;
// Files read in one import: a glob over a large folder is not a config.
inline constexpr std::size_t kMaxIncludedFiles = 256;
// A config is a few KiB; a larger file is not one.
inline constexpr std::size_t kMaxConfigBytes = 4u << 20;

// Splits one line into its keyword and arguments; an empty keyword for a
// blank or comment line. Error: an unclosed quote.
Result<ConfigLine> split_line(std::string_view line);

// Reads `file` and what it includes. `ssh_dir` is where relative Include
// paths start, `home` what "~" stands for. Error: `file` itself cannot be read.
Result<ConfigText> read_config(const std::filesystem::path& file, const std::filesystem::path& ssh_dir,
                               const std::filesystem::path& home);

// OpenSSH's pattern: '*' any run, '?' any one character; case-insensitive.
bool match_pattern(std::string_view pattern, std::string_view text);
// A Host line's pattern list: one positive pattern matches and no "!" one.
bool match_host_patterns(const std::vector<std::string>& patterns, std::string_view host);
bool has_wildcard(std::string_view pattern);

}  // namespace varnolt::import
