#include "config/connections.h"

#include <cerrno>

#include "base/file.h"
#include "config/toml_reader.h"
#include "config/toml_writer.h"

namespace varnolt {

namespace {

Error missing(std::string_view key, std::string_view strukt, const toml::node& table) {
    return Error("missing field `" + std::string(key) + "` in " + std::string(strukt) + toml_in::where(table));
}

Status read_text(const toml::node& n, std::string_view key, std::string& out) {
    auto s = n.as_string();
    if (!s) return toml_in::wrong_type(key, "a string", n);
    out = s->get();
    return {};
}

Result<Connection> read_connection(const toml::node& node) {
    auto t = node.as_table();
    if (!t) return toml_in::wrong_type("connections", "struct Connection", node);
    Connection c;
    bool has_name = false, has_host = false, has_user = false;
    for (auto&& [k, v] : *t) {
        const std::string_view key = k.str();
        if (key == "name") {
            VARNOLT_TRY(read_text(v, key, c.name));
            has_name = true;
        } else if (key == "host") {
            VARNOLT_TRY(read_text(v, key, c.host));
            has_host = true;
        } else if (key == "port") {
            auto i = v.as_integer();
            if (!i) return toml_in::wrong_type(key, "u16", v);
            if (i->get() < 0 || i->get() > 65535)
                return Error("invalid value " + std::to_string(i->get()) + " for key `port`: expected u16" +
                             toml_in::where(v));
            c.port = static_cast<std::uint16_t>(i->get());
        } else if (key == "user") {
            VARNOLT_TRY(read_text(v, key, c.user));
            has_user = true;
        } else if (key == "key_path") {
            VARNOLT_TRY(read_text(v, key, c.key_path));
        } else if (key == "password_enc") {
            VARNOLT_TRY(read_text(v, key, c.password_enc));
        } else if (key == "jump") {
            VARNOLT_TRY(read_text(v, key, c.jump));
        }
    }
    if (!has_name) return missing("name", "struct Connection", node);
    if (!has_host) return missing("host", "struct Connection", node);
    if (!has_user) return missing("user", "struct Connection", node);
    return c;
}

Result<Folder> read_folder(const toml::node& node, std::size_t depth) {
    if (depth > kMaxFolderDepth) return Error("folders nested too deeply" + toml_in::where(node));
    auto t = node.as_table();
    if (!t) return toml_in::wrong_type("folders", "struct Folder", node);
    Folder f;
    bool has_name = false;
    for (auto&& [k, v] : *t) {
        const std::string_view key = k.str();
        if (key == "name") {
            VARNOLT_TRY(read_text(v, key, f.name));
            has_name = true;
        } else if (key == "folders") {
            auto arr = v.as_array();
            if (!arr) return toml_in::wrong_type(key, "a sequence", v);
            f.folders.reserve(arr->size());
            for (auto& item : *arr) {
                auto sub = read_folder(item, depth + 1);
                if (!sub) return sub.take_error();
                f.folders.push_back(std::move(sub).value());
            }
        } else if (key == "connections") {
            auto arr = v.as_array();
            if (!arr) return toml_in::wrong_type(key, "a sequence", v);
            f.connections.reserve(arr->size());
            for (auto& item : *arr) {
                auto c = read_connection(item);
                if (!c) return c.take_error();
                f.connections.push_back(std::move(c).value());
            }
        }
    }
    if (!has_name) return missing("name", "struct Folder", node);
    return f;
}

void write_connection(std::string& out, const std::string& header, const Connection& c) {
    out += "\n[[" + header + "]]\n";
    out += "name = " + toml_out::quote(c.name) + "\n";
    out += "host = " + toml_out::quote(c.host) + "\n";
    out += "port = " + std::to_string(c.port) + "\n";
    out += "user = " + toml_out::quote(c.user) + "\n";
    out += "key_path = " + toml_out::quote(c.key_path) + "\n";
    out += "password_enc = " + toml_out::quote(c.password_enc) + "\n";
    out += "jump = " + toml_out::quote(c.jump) + "\n";
}

// The folder's own keys go first (key-value pairs must precede the tables
// of the same level); then its subfolders and connections as arrays of
// tables addressed by their dotted path.
void write_folder_body(std::string& out, const std::string& path, const Folder& f) {
    out += "name = " + toml_out::quote(f.name) + "\n";
    if (f.folders.empty()) out += "folders = []\n";
    if (f.connections.empty()) out += "connections = []\n";
    const std::string prefix = path.empty() ? "" : path + ".";
    for (const Folder& sub : f.folders) {
        out += "\n[[" + prefix + "folders]]\n";
        write_folder_body(out, prefix + "folders", sub);
    }
    for (const Connection& c : f.connections) write_connection(out, prefix + "connections", c);
}

}  // namespace

Folder default_tree() { return Folder{std::string(kRootFolderName), {}, {}}; }

Result<Folder> parse_connections(std::string_view text) {
    auto doc = toml_in::parse(text);
    if (!doc) return doc.take_error();
    return read_folder(*doc, 0);
}

std::string serialize_connections(const Folder& root) {
    std::string out;
    write_folder_body(out, "", root);
    return out;
}

Result<std::optional<Folder>> load_connections(const std::filesystem::path& file) {
    auto text = read_file(file);
    if (!text) {
        const Error& e = text.error();
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec) return std::optional<Folder>();
        return Error(e).wrap("чтение " + display_path(file));
    }
    auto root = parse_connections(*text);
    if (!root) return root.take_error().wrap("разбор " + display_path(file));
    return std::optional<Folder>(std::move(root).value());
}

Status save_connections(const std::filesystem::path& file, const Folder& root) {
    return replace_file(file, serialize_connections(root));
}

}  // namespace varnolt
