/*
 * Parses and formats the text rows of port forwards. parse_forward trims the row, reads the kind
 * letter and splits the rest at colons with split_fields. It then checks an optional listen
 * address, the ports with port_of and the target host with host_ok. format_forward writes a spec
 * back in the same form, putting brackets around any host that contains a colon. The two listener
 * helpers map the listen address for binding.
 */
#include "config/connections_forward.h"

#include <charconv>
#include <vector>

#include "base/text.h"

namespace varnolt {

namespace {

// The row forms that error messages quote back to the user.
constexpr std::string_view kLocalForm = "L [адрес:]порт:хост:порт";
constexpr std::string_view kRemoteForm = "R [адрес:]порт:хост:порт";
constexpr std::string_view kDynamicForm = "D [адрес:]порт";

// Splits at ':' outside brackets; a bracketed part loses its brackets.
Result<std::vector<std::string>> split_fields(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool bracketed = false, was_bracketed = false;
    for (char ch : text) {
        // A '[' opens a bracket only at the start of a field and only once per field; anywhere
        // else it is an ordinary character.
        if (ch == '[' && !bracketed && current.empty() && !was_bracketed) {
            bracketed = true;
            was_bracketed = true;
        } else if (ch == ']' && bracketed) {
            bracketed = false;
        } else if (ch == ':' && !bracketed) {
            out.push_back(std::move(current));
            current.clear();
            was_bracketed = false;
        } else if (was_bracketed && !bracketed) {
            return Error("после «]» нужно «:»");
        } else {
            current += ch;
        }
    }
    if (bracketed) return Error("нет закрывающей «]»");
    // The last field is pushed even when empty, so "80:" gives two fields, the second one empty.
    out.push_back(std::move(current));
    return out;
}

Result<std::uint16_t> port_of(const std::string& text, bool zero_allowed) {
    unsigned value = 0;
    // For unsigned, from_chars accepts no sign or space. It stops at the first non-digit, so "8o"
    // fails the end check, and "99999" fails the range check.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535 ||
        (value == 0 && !zero_allowed))
        return Error("порт «" + text + "» не число от 1 до 65535");
    return static_cast<std::uint16_t>(value);
}

Status host_ok(const std::string& host) {
    if (host.empty()) return Error("не указан хост");
    // Bytes up to space, and DEL, are refused; bytes above 0x7f pass because ch is unsigned.
    for (unsigned char ch : host)
        if (ch <= ' ' || ch == 0x7f) return Error("в имени хоста «" + host + "» пробел или управляющий символ");
    return {};
}

// Used for writing: a host containing ':' gets its brackets back, so split_fields reads it as one
// field again.
std::string bracketed(const std::string& host) { return host.find(':') != std::string::npos ? "[" + host + "]" : host; }

}  // namespace

Result<ForwardSpec> parse_forward(std::string_view row) {
    const std::string_view text = trim(row);
    if (text.empty()) return Error("пустая строка: нужно «" + std::string(kLocalForm) + "»");
    ForwardSpec spec;
    // Clearing bit 0x20 upper-cases a letter, so only 'L'/'l', 'R'/'r' and 'D'/'d' reach a case
    // below.
    const char letter = static_cast<char>(text[0] & ~0x20);  // either case
    std::string_view form;
    switch (letter) {
    case 'L': spec.kind = ForwardSpec::Kind::Local, form = kLocalForm; break;
    case 'R': spec.kind = ForwardSpec::Kind::Remote, form = kRemoteForm; break;
    case 'D': spec.kind = ForwardSpec::Kind::Dynamic, form = kDynamicForm; break;
    default: return Error("строка начинается с L, R или D");
    }
    // The letter must be followed by a space or tab, so "L8080:db:5432" is refused.
    if (text.size() < 2 || (text[1] != ' ' && text[1] != '\t')) return Error("нужно «" + std::string(form) + "»");
    auto fields = split_fields(trim(text.substr(1)));
    if (!fields) return fields.take_error().wrap("нужно «" + std::string(form) + "»");
    std::vector<std::string>& f = *fields;
    const bool dynamic = spec.kind == ForwardSpec::Kind::Dynamic;
    const std::size_t plain = dynamic ? 1 : 3;  // fields without a listen address
    if (f.size() != plain && f.size() != plain + 1) return Error("нужно «" + std::string(form) + "»");
    std::size_t i = 0;
    if (f.size() == plain + 1) {
        spec.listen_host = f[i++];
        if (spec.listen_host.empty()) return Error("пустой адрес перед портом");
        VARNOLT_TRY(host_ok(spec.listen_host));
    }
    // The server picks the port of a remote forward given as 0.
    auto listen = port_of(f[i++], spec.kind == ForwardSpec::Kind::Remote);
    if (!listen) return listen.take_error();
    spec.listen_port = *listen;
    if (!dynamic) {
        // host_ok also refuses an empty target, as in "L 8080::5432".
        spec.target_host = f[i++];
        VARNOLT_TRY(host_ok(spec.target_host));
        auto target = port_of(f[i++], false);
        if (!target) return target.take_error();
        spec.target_port = *target;
    }
    return spec;
}

std::string format_forward(const ForwardSpec& spec) {
    // Kind's underlying char is the letter itself, so the cast yields 'L', 'R' or 'D'.
    std::string out(1, static_cast<char>(spec.kind));
    out += ' ';
    // The listen address is written only when set. A parsed row comes back in normal form: "l
    // [::1]:80:h:22" formats as "L [::1]:80:h:22".
    if (!spec.listen_host.empty()) out += bracketed(spec.listen_host) + ":";
    out += std::to_string(spec.listen_port);
    if (spec.kind != ForwardSpec::Kind::Dynamic)
        out += ":" + bracketed(spec.target_host) + ":" + std::to_string(spec.target_port);
    return out;
}

std::string local_listen_address(const ForwardSpec& spec) {
    // An empty address and "localhost" both bind IPv4 loopback, and "*" binds every IPv4 address.
    // Anything else, "::" included, is used as written.
    if (spec.listen_host.empty() || spec.listen_host == "localhost") return "127.0.0.1";
    if (spec.listen_host == "*") return "0.0.0.0";
    return spec.listen_host;
}

bool listens_everywhere(const ForwardSpec& spec) {
    return spec.listen_host == "*" || spec.listen_host == "0.0.0.0" || spec.listen_host == "::";
}

}  // namespace varnolt
