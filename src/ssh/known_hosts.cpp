/*
 * Reads and writes known_hosts. collect_known_hosts walks the file's text line by line and keeps
 * the entries whose host field, plain or hashed, matches the lookup name. lookup_known_host
 * compares those entries with the presented key to give a verdict, and lookup_known_host_file
 * feeds it the file's contents within a size limit. append_known_host adds an accepted key as one
 * line.
 */
#include "ssh/known_hosts.h"

#include <cerrno>
#include <fstream>

#include "base/file.h"
#include "base/text.h"
#include "ssh/auth_crypto.h"
#include "ssh/auth_wire.h"

namespace varnolt::ssh {

namespace {

// Splits at single spaces: two spaces in a row make an empty field.
std::vector<std::string_view> split_fields(std::string_view line) {
    // "a  b" splits into "a", "", "b", and a line without spaces yields one field.
    std::vector<std::string_view> out;
    for (;;) {
        auto sp = line.find(' ');
        out.push_back(line.substr(0, sp));
        if (sp == std::string_view::npos) return out;
        line.remove_prefix(sp + 1);
    }
}

// The host field is a comma-separated list; the entry matches when any one of its patterns matches
// the name.
bool any_pattern_matches(std::string_view patterns, std::string_view name) {
    for (;;) {
        auto comma = patterns.find(',');
        if (host_pattern_matches(patterns.substr(0, comma), name)) return true;
        if (comma == std::string_view::npos) return false;
        patterns.remove_prefix(comma + 1);
    }
}

}  // namespace

// A key blob is a sequence of length-prefixed strings: a non-empty type and then at least one more
// field, all consumed exactly, otherwise the blob is rejected.
Result<PublicKey> public_key_from_blob(std::string blob) {
    WireReader r(blob);
    auto type = r.string();
    if (!type || type->empty()) return Error("неверная структура ключа");
    int fields = 0;
    while (!r.empty()) {
        if (!r.string()) return Error("неверная структура ключа");
        ++fields;
    }
    if (fields == 0) return Error("неверная структура ключа");
    PublicKey key;
    key.type = std::string(*type);
    key.blob = std::move(blob);
    return key;
}

Result<PublicKey> parse_public_key(std::string_view base64) {
    auto blob = base64_decode(base64, "\r\n");
    if (!blob) return Error("ключ не в кодировке Base64");
    return public_key_from_blob(std::move(*blob));
}

std::string sha256_fingerprint(std::string_view blob) { return "SHA256:" + base64_encode(sha256(blob), false); }

// Port 22 is written as the bare host; any other port is bracketed: ("db", 2222) gives
// "[db]:2222".
std::string known_hosts_name(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool host_pattern_matches(std::string_view pattern, std::string_view lookup_name) {
    constexpr std::string_view kHashed = "|1|";
    // A hashed pattern has the form |1|salt|mac and matches when the HMAC-SHA1 of the name, keyed
    // by the salt, equals mac; any other pattern must equal the name exactly.
    if (!pattern.starts_with(kHashed)) return pattern == lookup_name;
    std::string_view rest = pattern.substr(kHashed.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    auto salt = base64_decode(rest.substr(0, bar));
    auto mac = base64_decode(rest.substr(bar + 1));
    if (!salt || !mac || salt->empty()) return false;
    return hmac_sha1(*salt, lookup_name) == *mac;
}

Result<std::vector<KnownHostEntry>> collect_known_hosts(std::string_view text, std::string_view lookup_name) {
    std::vector<KnownHostEntry> out;
    std::size_t number = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // The line keeps its '\n', so a key that is the last field still carries the line end into
        // parse_public_key.
        std::string_view line = text.substr(0, nl == std::string_view::npos ? text.size() : nl + 1);
        text.remove_prefix(line.size());
        if (!is_valid_utf8(line))
            return Error("known_hosts: строка " + std::to_string(number + 1) + " не является текстом UTF-8");
        // Comment lines are skipped before counting, so they add nothing to the line numbers
        // reported.
        if (line.starts_with('#')) continue;
        ++number;
        auto fields = split_fields(line);
        // Lines with fewer than three fields, such as blank ones, are skipped; a matching line
        // with an unparsable key fails the whole lookup.
        if (fields.size() < 3) continue;
        if (!any_pattern_matches(fields[0], lookup_name)) continue;
        auto key = parse_public_key(fields[2]);
        if (!key) return key.take_error().wrap("known_hosts: строка " + std::to_string(number));
        out.push_back({number, std::move(*key)});
    }
    return out;
}

HostKeyLookup lookup_known_host(std::string_view text, std::string_view lookup_name, const PublicKey& key) {
    auto entries = collect_known_hosts(text, lookup_name);
    // An unreadable file counts as changed, so the connection is refused rather than the key being
    // put to the user.
    if (!entries) return {HostKeyVerdict::changed, entries.error().chain()};
    bool matched = false;
    for (const auto& e : *entries) {
        if (e.key.type != key.type) continue;
        // Every entry of the same type must hold the same key: one differing entry refuses the key
        // even when another matches.
        if (e.key.blob != key.blob)
            return {HostKeyVerdict::changed, "The server key changed at line " + std::to_string(e.line)};
        matched = true;
    }
    if (matched) return {HostKeyVerdict::known, {}};
    // Entries for this host exist but none of the presented type.
    if (!entries->empty()) return {HostKeyVerdict::other_type, {}};
    return {HostKeyVerdict::unknown, {}};
}

HostKeyLookup lookup_known_host_file(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                                     const PublicKey& key) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unopenable file gives unknown, so the user is asked and the append creates the
    // file.
    if (!in) return {HostKeyVerdict::unknown, {}};
    std::string text;
    char buf[16384];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<std::size_t>(in.gcount()));
        // Checked after each 16 KiB read, so an oversized file stops being read once it passes the
        // limit.
        if (text.size() > kMaxReadFileSize)
            return {HostKeyVerdict::changed, "чтение " + display_path(path) + ": файл слишком большой"};
    }
    if (in.bad()) return {HostKeyVerdict::changed, "чтение " + display_path(path) + ": ошибка чтения"};
    return lookup_known_host(text, known_hosts_name(host, port), key);
}

Status append_known_host(const std::filesystem::path& path, std::string_view host, std::uint16_t port,
                         const PublicKey& key) {
    bool need_newline = true;
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        // Looks at the last byte so the new entry starts on its own line: a file ending in "key"
        // without '\n' gets one prepended; an empty or missing file gets none.
        if (in && in.tellg() > 0) {
            in.seekg(-1, std::ios::end);
            need_newline = in.get() != '\n';
        }
    }
    std::string line = need_newline ? "\n" : "";
    line += known_hosts_name(host, port) + " " + key.type + " " + base64_encode(key.blob) + "\n";
    // Append mode, one write: two sessions accepting at once each add a whole line.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    // errno is cleared beforehand so a leftover value is not reported as this failure.
    if (!out) return errno ? os_error(errno) : Error("не удалось открыть " + display_path(path));
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
    if (!out) return errno ? os_error(errno) : Error("ошибка записи " + display_path(path));
    return {};
}

}  // namespace varnolt::ssh
