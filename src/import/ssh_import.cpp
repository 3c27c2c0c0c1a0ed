/*
 * Turns a parsed ssh_config into a folder of Connections ready to add to the saved tree, together
 * with a list of what could not be carried over. Importer first splits the lines into Host and
 * Match blocks and collects the concrete host aliases. It then reserves a unique name for every
 * alias before building any, so a ProxyJump can refer to an alias defined further down. Each
 * alias's settings are resolved with the first value of a keyword winning across matching blocks,
 * and ProxyJump chains become extra hop connections that jump through each other. Every reason for
 * leaving something out goes to ImportResult::skipped, which import_status shortens for the status
 * line.
 */
#include "import/ssh_import.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>

#include "base/file.h"
#include "base/text.h"
#include "config/connections_forward.h"

namespace varnolt::import {

namespace fs = std::filesystem;

namespace {

// The report names this many skipped items; the rest are counted.
constexpr std::size_t kReportItems = 12;

// Keywords the importer reads. Any other keyword in an applied block is counted for the report of
// parameters without a counterpart.
const std::set<std::string, std::less<>> kMapped = {
    "host",          "match",         "hostname",       "port",         "user",         "identityfile",
    "proxyjump",     "proxycommand",  "localforward",   "remoteforward", "dynamicforward", "forwardagent",
};

struct Block {
    std::vector<std::string> patterns;
    bool match = false;  // a Match block: not applied
    // These point into ConfigText::lines, so the ConfigText must outlive the Importer, which only
    // holds a reference to it.
    std::vector<const ConfigLine*> lines;
};

// The values that apply to one host name: the first of each keyword, and
// every forward and IdentityFile in order.
struct Resolved {
    // The first occurrence's arguments per keyword. A keyword given with no arguments still takes
    // its slot, so later values of it are ignored.
    std::map<std::string, std::vector<std::string>, std::less<>> first;
    std::vector<const ConfigLine*> forwards;
    std::vector<std::string> identity_files;
    std::string proxy;  // "proxyjump" or "proxycommand": whichever came first

    const std::string* value(std::string_view keyword) const {
        auto it = first.find(keyword);
        return it == first.end() || it->second.empty() ? nullptr : &it->second.front();
    }
};

// Blocks are taken in file order, the implicit "*" block first. Example: "User root" before any
// Host, then "Host web" with "User deploy". The alias web gets user root, since the first value
// wins.
Resolved resolve(const std::vector<Block>& blocks, std::string_view host) {
    Resolved r;
    for (const Block& block : blocks) {
        if (block.match || !match_host_patterns(block.patterns, host)) continue;
        for (const ConfigLine* line : block.lines) {
            const std::string& k = line->keyword;
            if (k == "localforward" || k == "remoteforward" || k == "dynamicforward") {
                r.forwards.push_back(line);
            } else if (k == "identityfile") {
                if (!line->args.empty()) r.identity_files.push_back(line->args.front());
            } else if (!r.first.contains(k)) {
                r.first.emplace(k, line->args);
                if ((k == "proxyjump" || k == "proxycommand") && r.proxy.empty()) r.proxy = k;
            }
        }
    }
    return r;
}

// Names from every level of the existing tree, so an imported name never repeats one anywhere in
// it.
void collect_names(const Folder& folder, std::set<std::string>& names) {
    for (const Connection& c : folder.connections) names.insert(c.name);
    for (const Folder& sub : folder.folders) collect_names(sub, names);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits. "22x" leaves end short of the text, "0" and "70000" are out
    // of range, and "-1" and empty text fail in from_chars.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "[user@]host[:port]" or "ssh://[user@]host[:port]"; IPv6 in brackets.
struct HopText {
    std::string user, host;
    std::optional<std::uint16_t> port;
    bool bad_port = false;
};

HopText parse_hop(std::string_view text) {
    HopText hop;
    if (text.starts_with("ssh://")) {
        text.remove_prefix(6);
        if (text.ends_with('/')) text.remove_suffix(1);
    }
    // The user is everything before the last '@', so a user name may itself hold '@'.
    if (const std::size_t at = text.rfind('@'); at != std::string_view::npos) {
        hop.user = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    std::string_view port;
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos) {
            hop.host = std::string(text.substr(1, close - 1));
            // Bracketed IPv6: "admin@[::1]:2222" gives user admin, host ::1 and port 2222. An
            // unclosed bracket keeps the text whole as the host.
            if (text.size() > close + 1 && text[close + 1] == ':') port = text.substr(close + 2);
        } else {
            hop.host = std::string(text);
        }
    } else if (const std::size_t colon = text.rfind(':');
               colon != std::string_view::npos && text.find(':') == colon) {
        // Reached only when the text holds exactly one ':'. A bare IPv6 address such as "fe80::1"
        // has several and stays whole as the host.
        hop.host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    } else {
        hop.host = std::string(text);
    }
    // "host:" has an empty port, so it gets neither a port nor bad_port.
    if (!port.empty()) {
        hop.port = parse_port(port);
        hop.bad_port = !hop.port;
    }
    return hop;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // When no comma is left, comma - start is huge and substr clamps it to the end. Example:
        // "a, b,,c" gives a, b and c; empty pieces are dropped.
        std::string part(trim(std::string_view(text).substr(start, comma - start)));
        if (!part.empty()) out.push_back(std::move(part));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// "[bind:]port" of a forward's listening side, as OpenSSH writes it (also
// "bind/port"), to the row's own form.
std::string listen_part(std::string text) {
    if (text.find(':') == std::string::npos) std::replace(text.begin(), text.end(), '/', ':');
    return text;
}

bool utf8_line(const ConfigLine& line) {
    if (!is_valid_utf8(line.keyword)) return false;
    for (const std::string& arg : line.args)
        if (!is_valid_utf8(arg)) return false;
    return true;
}

class Importer {
public:
    Importer(const ConfigText& text, const ImportOptions& options, const Folder& existing)
        : text_(text), options_(options) {
        // Every name already in the tree is taken before the import names anything.
        collect_names(existing, taken_);
        result_.folder.name = import_folder_name(existing);
        // Problems from reading the files come first in the report.
        for (const std::string& problem : text.problems) result_.skipped.push_back(problem);
    }

    ImportResult run() {
        split_blocks();
        // Names first: a ProxyJump may name an alias defined further down.
        for (const std::string& alias : aliases_) alias_names_[alias] = unique_name(alias);
        for (const std::string& alias : aliases_) import_alias(alias);
        // Hop connections created for ProxyJump chains follow all alias connections.
        for (Connection& hop : hops_) result_.folder.connections.push_back(std::move(hop));
        // Counts aliases and hops alike.
        result_.imported = result_.folder.connections.size();
        report_unmapped();
        return std::move(result_);
    }

private:
    void split_blocks() {
        blocks_.push_back(Block{{"*"}, false, {}});  // lines before the first Host apply to every host
        for (const ConfigLine& line : text_.lines) {
            if (!utf8_line(line)) {
                // A config saved in another encoding: connections.toml holds
                // UTF-8 only and would no longer load. The line is left out,
                // a Host line with its block (its lines must not fall to the
                // block before it).
                if (line.keyword == "host") blocks_.push_back(Block{{}, true, {}});
                result_.skipped.push_back("строка не в UTF-8 (" + line.file + ", строка " + std::to_string(line.number) + ")");
                continue;
            }
            if (line.keyword == "host") {
                blocks_.push_back(Block{line.args, false, {}});
                bool concrete = false;
                for (const std::string& p : line.args) {
                    // Only patterns without '!' and wildcards become connections. "Host a b" gives
                    // two aliases, and a name on several Host lines is imported once.
                    if (p.starts_with('!') || has_wildcard(p)) continue;
                    concrete = true;
                    if (std::find(aliases_.begin(), aliases_.end(), p) == aliases_.end()) aliases_.push_back(p);
                }
                if (!concrete) {
                    std::string patterns;
                    for (const std::string& p : line.args) patterns += (patterns.empty() ? "" : " ") + p;
                    result_.skipped.push_back("Host " + patterns + " (шаблон)");
                }
                continue;
            }
            if (line.keyword == "match") {
                // A Match block is opened so its lines are not applied as part of the block before
                // it.
                blocks_.push_back(Block{{}, true, {}});
                result_.skipped.push_back("Match (" + line.file + ", строка " + std::to_string(line.number) + ")");
                continue;
            }
            // Lines inside a Match block are neither applied nor counted as unmapped.
            if (blocks_.back().match) continue;
            blocks_.back().lines.push_back(&line);
            // Counted per keyword for report_unmapped.
            if (!kMapped.contains(line.keyword)) ++unmapped_[line.keyword];
        }
    }

    std::string unique_name(const std::string& wanted) {
        std::string name = wanted;
        // Example: with "web" taken, the next tries are "web (импорт)", then "web (импорт 2)",
        // "web (импорт 3)" and so on. The chosen name is reserved at once.
        for (int n = 1; taken_.contains(name); ++n)
            name = wanted + (n == 1 ? " (импорт)" : " (импорт " + std::to_string(n) + ")");
        taken_.insert(name);
        return name;
    }

    // %d %u %h %r %% in an IdentityFile, and a leading "~".
    std::string expand_path(const std::string& value, const Connection& c) const {
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A '%' at the very end is copied as a plain character.
            if (value[i] != '%' || i + 1 == value.size()) {
                out += value[i];
                continue;
            }
            switch (value[++i]) {
            case '%': out += '%'; break;
            case 'd': out += display_path(options_.home); break;
            case 'u': out += options_.local_user; break;
            case 'h': out += c.host; break;
            case 'r': out += c.user.empty() ? options_.local_user : c.user; break;
            // An unknown token is kept as written, '%' included.
            default: out += '%', out += value[i];
            }
        }
        // Only "~" alone or followed by a slash is replaced by the home path.
        if (out == "~") return display_path(options_.home);
        if (out.starts_with("~/") || out.starts_with("~\\"))
            return display_path(options_.home / fs::path(std::u8string(out.begin() + 2, out.end())));
        return out;
    }

    // Host, port, user and key of `host_name` as the config gives them.
    std::optional<Connection> base_connection(const std::string& name, const std::string& host_name,
                                              const Resolved& r) {
        Connection c;
        c.name = name;
        c.host = host_name;
        // HostName replaces the alias as the host, and in it only %h (the alias) and %% are
        // expanded. Example: HostName "%h.internal" for alias db gives db.internal.
        if (const std::string* hn = r.value("hostname")) {
            c.host.clear();
            for (std::size_t i = 0; i < hn->size(); ++i) {
                if ((*hn)[i] == '%' && i + 1 < hn->size() && ((*hn)[i + 1] == 'h' || (*hn)[i + 1] == '%')) {
                    c.host += (*hn)[i + 1] == 'h' ? host_name : "%";
                    ++i;
                } else {
                    c.host += (*hn)[i];
                }
            }
        }
        if (const std::string* port = r.value("port")) {
            auto p = parse_port(*port);
            if (!p) {
                result_.skipped.push_back(host_name + ": порт «" + *port + "» не число от 1 до 65535");
                // A bad Port drops the whole connection, with a reason in the report.
                return std::nullopt;
            }
            c.port = *p;
        }
        if (const std::string* user = r.value("user")) c.user = *user;
        // Only the first IdentityFile is used. The user is set just above so that %r sees the
        // config's User.
        if (!r.identity_files.empty()) c.key_path = expand_path(r.identity_files.front(), c);
        return c;
    }

    void import_alias(const std::string& alias) {
        const Resolved r = resolve(blocks_, alias);
        auto made = base_connection(alias_names_[alias], alias, r);
        if (!made) {
            // With its name gone, a later ProxyJump naming this alias is treated like any other
            // hop.
            alias_names_.erase(alias);
            return;
        }
        Connection& c = *made;
        // r.proxy holds whichever of ProxyCommand and ProxyJump came first, and only that one is
        // looked at.
        if (r.proxy == "proxycommand") {
            // A ProxyCommand other than "none" is reported, and the connection is imported without
            // it.
            if (const std::string* pc = r.value("proxycommand"); pc && *pc != "none")
                result_.skipped.push_back("ProxyCommand у " + alias + " (подключение без него)");
        } else if (r.proxy == "proxyjump") {
            const auto& args = r.first.at("proxyjump");
            std::string joined;
            // The config splits arguments on white space, so "a, b" arrives as "a," and "b".
            // Joining them without a separator gives back "a,b" for split_commas.
            for (const std::string& a : args) joined += a;
            // "none" means a direct connection; otherwise the jump is the last connection of the
            // chain.
            if (joined != "none") c.jump = chain(joined, alias);
        }
        for (const ConfigLine* line : r.forwards) add_forward(c, *line, alias);
        if (const std::string* fa = r.value("forwardagent")) {
            std::string v;
            // Lower-cased so "No" and "FALSE" compare like "no" and "false".
            for (char ch : *fa) v += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // A socket path or an environment variable also means yes.
            c.forward_agent = v != "no" && v != "false";
        }
        result_.folder.connections.push_back(std::move(c));
    }

    // The name of the connection to jump through for a ProxyJump chain.
    std::string chain(const std::string& value, const std::string& alias) {
        std::string previous;
        // Example: ProxyJump "bastion,inner" first resolves bastion with no predecessor, then
        // inner through bastion. The alias jumps through whatever inner resolves to.
        for (const std::string& text : split_commas(value)) {
            const HopText hop = parse_hop(text);
            if (hop.host.empty() || hop.bad_port) {
                result_.skipped.push_back("ProxyJump у " + alias + ": узел «" + text + "» не разобран");
                // An unparsable hop ends the chain at the hops already resolved.
                return previous;
            }
            previous = hop_name(text, hop, previous);
        }
        return previous;
    }

    std::string hop_name(const std::string& text, const HopText& hop, const std::string& previous) {
        const bool plain = hop.user.empty() && !hop.port;
        if (plain) {
            // A hop with its own user or port cannot be an alias's connection, so only plain hops
            // are looked up by alias.
            if (auto it = alias_names_.find(hop.host); it != alias_names_.end()) {
                // The alias keeps its own jump; it serves as it is when that
                // is where this chain comes from (or it starts the chain).
                const Resolved r = resolve(blocks_, hop.host);
                const std::string* own = r.proxy == "proxyjump" ? r.value("proxyjump") : nullptr;
                const bool direct = !own || *own == "none";
                // Example: alias inner has ProxyJump bastion, and alias app has ProxyJump
                // "bastion,inner". For app, bastion starts the chain and reuses bastion's
                // connection. Inner's own chain ends in bastion, the previous hop here, so inner's
                // connection is reused and app jumps through inner.
                if (previous.empty() || (!direct && own_previous(*own) == previous)) return it->second;
            }
        }
        // Text and predecessor together identify a hop, so the same hop through the same
        // predecessor is created once. Arguments never hold '\n', since lines are split there, so
        // the key cannot be ambiguous.
        const std::string key = text + "\n" + previous;
        if (auto it = hop_names_.find(key); it != hop_names_.end()) return it->second;
        const Resolved r = resolve(blocks_, hop.host);
        auto made = base_connection("", hop.host, r);
        // A hop whose host has a bad Port is dropped, and the chain continues from the hop before
        // it.
        if (!made) return previous;
        Connection c = std::move(*made);
        if (!hop.user.empty()) c.user = hop.user;
        if (hop.port) c.port = *hop.port;
        // Each hop jumps through the previous one, and its name says which, e.g. "inner через
        // bastion".
        c.jump = previous;
        c.name = unique_name(previous.empty() ? text : text + " через " + previous);
        hop_names_[key] = c.name;
        hops_.push_back(std::move(c));
        // Returns the reserved name, which differs from the text when that was already taken.
        return hops_.back().name;
    }

    // The name an alias's own chain ends in (its jump), without creating anything twice.
    std::string own_previous(const std::string& value) {
        // Follows the same steps as chain and hop_name but only looks up names already known. An
        // empty result means some hop does not exist yet, and it never equals the non-empty
        // previous hop it is compared with.
        std::string previous;
        for (const std::string& text : split_commas(value)) {
            const HopText hop = parse_hop(text);
            if (hop.host.empty() || hop.bad_port) return previous;
            const std::string key = text + "\n" + previous;
            auto alias = alias_names_.find(hop.host);
            // Here an alias counts only as the first hop; any later hop must already be in
            // hop_names_.
            if (hop.user.empty() && !hop.port && alias != alias_names_.end() && previous.empty())
                previous = alias->second;
            else if (auto it = hop_names_.find(key); it != hop_names_.end())
                previous = it->second;
            else
                return {};
        }
        return previous;
    }

    void add_forward(Connection& c, const ConfigLine& line, const std::string& alias) {
        std::string row;
        const auto& a = line.args;
        // DynamicForward takes one argument; LocalForward and RemoteForward take two.
        if (line.keyword == "dynamicforward" && a.size() == 1) {
            row = "D " + listen_part(a[0]);
        } else if (line.keyword != "dynamicforward" && a.size() == 2) {
            std::string target = a[1];
            // A target like "db/5432" becomes "db:5432", and so does "[::1]/5432" with its
            // brackets. A target that already holds a colon keeps its slashes.
            if (target.find(':') == std::string::npos || target.starts_with('['))
                std::replace(target.begin(), target.end(), '/', ':');
            // Example: LocalForward 8080 db/5432 gives the row "L 8080:db:5432" for parse_forward.
            row = std::string(line.keyword == "localforward" ? "L " : "R ") + listen_part(a[0]) + ":" + target;
        }
        std::string shown;
        for (const std::string& arg : a) shown += (shown.empty() ? "" : " ") + arg;
        // A wrong argument count leaves row empty and is reported as a missing address and port.
        auto spec = row.empty() ? Result<ForwardSpec>(Error("нужны адрес и порт")) : parse_forward(row);
        if (!spec) {
            result_.skipped.push_back(alias + ": " + line.keyword + " «" + shown + "»: " + spec.error().chain());
            return;
        }
        // Stored in format_forward's form, not as the config wrote it.
        c.forwards.push_back(format_forward(*spec));
    }

    void report_unmapped() {
        if (unmapped_.empty()) return;
        std::string names;
        // Keywords come in alphabetical order, with a count when seen more than once, e.g.
        // "ciphers, compression (2)".
        for (const auto& [keyword, count] : unmapped_)
            names += (names.empty() ? "" : ", ") + keyword + (count > 1 ? " (" + std::to_string(count) + ")" : "");
        result_.skipped.push_back("параметры без соответствия: " + names);
    }

    const ConfigText& text_;
    const ImportOptions& options_;
    ImportResult result_;
    std::set<std::string> taken_;
    // Blocks in file order; index 0 is the implicit "*" block.
    std::vector<Block> blocks_;
    std::vector<std::string> aliases_;
    std::map<std::string, std::string> alias_names_;  // alias -> its connection's name
    std::map<std::string, std::string> hop_names_;    // hop text and previous -> connection name
    // Kept apart so that hops are appended after all aliases.
    std::vector<Connection> hops_;
    std::map<std::string, std::size_t> unmapped_;
};

}  // namespace

ImportResult import_config(const ConfigText& text, const ImportOptions& options, const Folder& existing) {
    return Importer(text, options, existing).run();
}

// Only a failure to read the top file is an error. A config with nothing usable still yields a
// result with zero imported.
Result<ImportResult> import_ssh_config(const fs::path& file, const ImportOptions& options, const Folder& existing) {
    auto text = read_config(file, options.ssh_dir, options.home);
    if (!text) return text.take_error();
    return import_config(*text, options, existing);
}

// Only the root's direct subfolders count. The base name is tried first, then "(2)", "(3)" and so
// on until one is free.
std::string import_folder_name(const Folder& root) {
    const std::string base = "Импорт ssh_config";
    auto used = [&](const std::string& name) {
        return std::any_of(root.folders.begin(), root.folders.end(), [&](const Folder& f) { return f.name == name; });
    };
    std::string name = base;
    for (int n = 2; used(name); ++n) name = base + " (" + std::to_string(n) + ")";
    return name;
}

std::string import_status(const ImportResult& result) {
    std::string out = "Импортировано " + std::to_string(result.imported) + " подключений";
    if (result.skipped.empty()) return out;
    out += "; пропущено: ";
    // Example: with 15 reasons, the first 12 are listed and the remaining 3 are counted.
    for (std::size_t i = 0; i < result.skipped.size() && i < kReportItems; ++i)
        out += (i ? "; " : "") + result.skipped[i];
    if (result.skipped.size() > kReportItems)
        out += "; и ещё " + std::to_string(result.skipped.size() - kReportItems);
    return out;
}

ImportOptions default_import_options(const fs::path& home) {
    ImportOptions o;
    o.home = home;
    o.ssh_dir = home / ".ssh";
    // USER is tried before USERNAME. If neither is set and non-empty, local_user stays empty and
    // %u expands to nothing.
    for (const char* var : {"USER", "USERNAME"})
        if (const char* v = std::getenv(var); v && *v) {
            o.local_user = v;
            break;
        }
    return o;
}

}  // namespace varnolt::import
