/*
 * Reads an OpenSSH client config into a flat list of keyword lines, replacing each Include in
 * place by the lines of the files it names. It also matches host names against Host patterns.
 * Reader keeps a stack of the files being read for the loop check, a count of opened files checked
 * against kMaxIncludedFiles, and the growing ConfigText. include() calls read() recursively, so
 * lines keep the order in which they appear once the Includes are expanded. Only a failure to read
 * the top file is an error; every other problem is recorded in ConfigText::problems and reading
 * goes on.
 */
#include "import/ssh_config.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/file.h"

namespace varnolt::import {

namespace fs = std::filesystem;

namespace {

// The char is widened through unsigned char first, because std::tolower is undefined for negative
// values other than EOF.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
// '\r' counts as white space, so CRLF line ends are trimmed like trailing blanks.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Expands a leading "~" and makes a relative path start at `ssh_dir`.
fs::path include_path(const std::string& arg, const fs::path& ssh_dir, const fs::path& home) {
    if (arg == "~") return home;
    if (arg.starts_with("~/") || arg.starts_with("~\\")) return home / fs::path(std::u8string(arg.begin() + 2, arg.end()));
    fs::path p{std::u8string(arg.begin(), arg.end())};
    return p.is_absolute() ? p : ssh_dir / p;
}

// Every existing path matching `pattern`, whose components may hold '*' and '?', sorted.
std::vector<fs::path> glob(const fs::path& pattern) {
    // Expands one component at a time, starting from the root of the pattern. Literal components
    // are appended unchecked, and wildcard components are listed from each candidate directory.
    // Only at the end are the candidates tested for existence.
    std::vector<fs::path> current{pattern.root_path()};
    for (const fs::path& part : pattern.relative_path()) {
        const std::string name = display_path(part);
        std::vector<fs::path> next;
        for (const fs::path& base : current) {
            if (!has_wildcard(name)) {
                next.push_back(base / part);
                continue;
            }
            std::error_code ec;
            std::vector<fs::path> found;
            // A directory that cannot be listed sets ec and adds no matches. An empty base, from a
            // relative pattern, is listed as "." while the results stay relative.
            for (fs::directory_iterator it(base.empty() ? fs::path(".") : base, ec), end; !ec && it != end;
                 it.increment(ec)) {
                const std::string entry = display_path(it->path().filename());
                // As glob(3): a leading dot is matched only by a leading dot.
                if (entry.starts_with('.') && !name.starts_with('.')) continue;
                if (match_pattern(name, entry)) found.push_back(base / it->path().filename());
                // Stops one past the limit; the resize below cuts the list to kMaxIncludedFiles.
                if (found.size() > kMaxIncludedFiles) break;
            }
            // Sorted per directory, so the files matched by one component are read in name order.
            std::sort(found.begin(), found.end());
            next.insert(next.end(), found.begin(), found.end());
        }
        current = std::move(next);
        if (current.size() > kMaxIncludedFiles) current.resize(kMaxIncludedFiles);
    }
    std::vector<fs::path> out;
    std::error_code ec;
    // exists with an error_code does not throw; a path that cannot be checked is left out.
    for (const fs::path& p : current)
        if (fs::exists(p, ec)) out.push_back(p);
    return out;
}

struct Reader {
    const fs::path& ssh_dir;
    const fs::path& home;
    ConfigText text;
    std::vector<fs::path> open;  // the files being read, outermost first (loop check)
    // Every read attempt counts against kMaxIncludedFiles, including files that fail.
    std::size_t files = 0;

    // Error only for the file itself; problems of what it includes are noted.
    Status read(const fs::path& file, int depth) {
        const std::string shown = display_path(file);
        ++files;
        auto content = read_file(file);
        if (!content) return content.take_error().wrap("чтение " + shown);
        // The whole file is read before its size is checked.
        if (content->size() > kMaxConfigBytes) return Error("чтение " + shown + ": файл слишком велик для настроек");
        std::error_code ec;
        // The canonical form, when it can be had, lets the loop check recognise one file reached
        // by two spellings of its path.
        const fs::path canonical = fs::weakly_canonical(file, ec);
        open.push_back(ec ? file : canonical);

        std::size_t number = 0;
        std::string_view rest = *content;
        // Lines end at '\n'. A final line without one is still read, and a '\r' before the '\n'
        // counts as white space in split_line.
        while (!rest.empty()) {
            const std::size_t eol = rest.find('\n');
            std::string_view line = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            ++number;
            // A line that does not split is reported with its file and line number and skipped;
            // the rest of the file is still read.
            auto parsed = split_line(line);
            if (!parsed) {
                text.problems.push_back(shown + ", строка " + std::to_string(number) + ": " + parsed.error().chain());
                continue;
            }
            // Blank and comment lines are skipped, and so is a line that starts with "=", which
            // leaves the keyword empty.
            if (parsed->keyword.empty()) continue;
            parsed->file = shown;
            parsed->number = number;
            if (parsed->keyword == "include") {
                // Included lines are appended right here, between the lines before and after the
                // Include, so their order is the one a first-value-wins lookup needs.
                include(*parsed, depth);
                continue;
            }
            text.lines.push_back(std::move(*parsed));
        }
        // The early returns above come before the push, so this pop keeps the stack balanced.
        open.pop_back();
        return {};
    }

    void include(const ConfigLine& line, int depth) {
        const std::string where = line.file + ", строка " + std::to_string(line.number);
        // The top file is depth 0, so files down to depth kMaxIncludeDepth are read, and an
        // Include inside a file at that depth is refused.
        if (depth + 1 > kMaxIncludeDepth) {
            text.problems.push_back("Include (" + where + "): слишком глубокая вложенность");
            return;
        }
        for (const std::string& arg : line.args) {
            // A pattern that matches nothing is no error, as in OpenSSH.
            for (const fs::path& file : glob(include_path(arg, ssh_dir, home))) {
                std::error_code ec;
                const fs::path canonical = fs::weakly_canonical(file, ec);
                // Only files still open, that is ancestors of this line, count as a loop. The same
                // file included twice side by side is read twice.
                if (std::find(open.begin(), open.end(), ec ? file : canonical) != open.end()) {
                    text.problems.push_back("Include " + display_path(file) + " (" + where + "): зациклено");
                    continue;
                }
                if (fs::is_directory(file, ec)) {
                    text.problems.push_back("Include " + display_path(file) + " (" + where + "): это папка");
                    continue;
                }
                if (files >= kMaxIncludedFiles) {
                    text.problems.push_back("Include (" + where + "): слишком много файлов");
                    // Hitting the limit ends this whole Include line, including any arguments not
                    // yet expanded.
                    return;
                }
                // A nested file that cannot be read becomes a problem, and the including file goes
                // on.
                if (Status read_ok = read(file, depth + 1); !read_ok) text.problems.push_back(read_ok.error().chain());
            }
        }
    }
};

}  // namespace

bool has_wildcard(std::string_view pattern) { return pattern.find_first_of("*?") != std::string_view::npos; }

// Example: pattern "a*c" against "ABBC". The 'a' matches 'A'. The '*' records star=1 and mark=1.
// The 'c' fails on 'B', so the star absorbs one more character (ti=2), fails again, and absorbs
// another (ti=3). Then 'c' matches 'C', and pattern and text end together: true.
bool match_pattern(std::string_view p, std::string_view t) {
    // Iterative with one back-track point: linear in practice, no recursion on hostile patterns.
    std::size_t pi = 0, ti = 0, star = std::string_view::npos, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == '?' || lower(p[pi]) == lower(t[ti]))) {
            ++pi, ++ti;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ti;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Trailing stars were skipped just above, so "web*" matches "web".
    return pi == p.size();
}

// A matching negated pattern rejects the host whatever its position. With {"web*", "!web2"},
// "web1" matches and "web2" does not. An empty list matches nothing.
bool match_host_patterns(const std::vector<std::string>& patterns, std::string_view host) {
    bool matched = false;
    for (const std::string& pattern : patterns) {
        if (pattern.starts_with('!')) {
            if (match_pattern(std::string_view(pattern).substr(1), host)) return false;
        } else if (match_pattern(pattern, host)) {
            matched = true;
        }
    }
    return matched;
}

Result<ConfigLine> split_line(std::string_view line) {
    ConfigLine out;
    std::size_t i = 0;
    while (i < line.size() && space(line[i])) ++i;
    // Leading white space is skipped, and a '#' here makes the whole line a comment.
    if (i == line.size() || line[i] == '#') return out;
    // The keyword ends at white space or "="; then white space, at most one
    // "=", and white space again.
    while (i < line.size() && !space(line[i]) && line[i] != '=') out.keyword += lower(line[i++]);
    while (i < line.size() && space(line[i])) ++i;
    // The keyword was lower-cased as it was read, so "HostName" and "hostname" are the same. One
    // optional '=' is consumed here, so "Port=22", "Port = 22" and "Port 22" split alike.
    if (i < line.size() && line[i] == '=') ++i;
    for (;;) {
        while (i < line.size() && space(line[i])) ++i;
        // A '#' starts a comment only at the start of an argument; inside one, as in "a#b", it is
        // kept.
        if (i == line.size() || line[i] == '#') break;
        std::string arg;
        if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            // Example: IdentityFile "my key" yields the single argument my key. The quotes are
            // dropped, and there is no escape inside them.
            if (close == std::string_view::npos) return Error("незакрытая кавычка");
            arg = std::string(line.substr(i + 1, close - i - 1));
            // A character right after the closing quote starts the next argument, so "a"b gives a
            // and b.
            i = close + 1;
        } else {
            while (i < line.size() && !space(line[i])) arg += line[i++];
        }
        out.args.push_back(std::move(arg));
    }
    return out;
}

Result<ConfigText> read_config(const fs::path& file, const fs::path& ssh_dir, const fs::path& home) {
    Reader reader{ssh_dir, home, {}, {}, 0};
    // VARNOLT_TRY returns the error when the top file itself fails.
    VARNOLT_TRY(reader.read(file, 0));
    return std::move(reader.text);
}

}  // namespace varnolt::import
