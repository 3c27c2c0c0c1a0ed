/*
 * Reads connections.toml into the Folder tree and writes the tree back as TOML. Parsing treats the
 * document's top-level table as the root folder. read_folder recurses into subfolders with a depth
 * count and calls read_connection for each connection. Both use the field tables for plain keys
 * and read the array keys by hand. Writing mirrors this: write_folder_body emits a folder's own
 * keys, then each subfolder and connection as an array-of-tables entry under its dotted path.
 * load_connections and save_connections add the file layer on top.
 */
#include "config/connections.h"

#include "base/file.h"
#include "config/toml_fields.h"

namespace varnolt {

namespace {

using CF = toml_fields::Field<Connection>;
// name, host and user must be present; port, key_path, password_enc and jump keep their defaults
// when absent. All seven keys are written on every save, in this order.
constexpr CF kConnectionFields[] = {
    {"name", &Connection::name, true}, {"host", &Connection::host, true},   {"port", &Connection::port},
    {"user", &Connection::user, true}, {"key_path", &Connection::key_path}, {"password_enc", &Connection::password_enc},
    {"jump", &Connection::jump},
};
constexpr toml_fields::Field<Folder> kFolderFields[] = {{"name", &Folder::name, true}};

Result<Connection> read_connection(const toml::node& node) {
    auto t = node.as_table();
    if (!t) return toml_in::wrong_type("connections", "struct Connection", node);
    Connection c;
    VARNOLT_TRY(toml_fields::read<Connection>(*t, kConnectionFields, c, "struct Connection"));
    // Each forwards item must be a string and is stored as text, without checking the row's form.
    if (const toml::node* v = t->get("forwards")) {
        auto arr = v->as_array();
        if (!arr) return toml_in::wrong_type("forwards", "a sequence", *v);
        for (auto& item : *arr) {
            std::string row;
            VARNOLT_TRY(toml_in::read(item, "forwards", row));
            c.forwards.push_back(std::move(row));
        }
    }
    // When the key is absent, forward_agent stays false.
    if (const toml::node* v = t->get("forward_agent")) VARNOLT_TRY(toml_in::read(*v, "forward_agent", c.forward_agent));
    return c;
}

Result<Folder> read_folder(const toml::node& node, std::size_t depth) {
    // The root is depth 0, so up to 200 levels of subfolders below it are read; one more level
    // fails the whole document.
    if (depth > kMaxFolderDepth) return Error("folders nested too deeply" + toml_in::where(node));
    auto t = node.as_table();
    if (!t) return toml_in::wrong_type("folders", "struct Folder", node);
    Folder f;
    VARNOLT_TRY(toml_fields::read<Folder>(*t, kFolderFields, f, "struct Folder"));
    if (const toml::node* v = t->get("folders")) {
        auto arr = v->as_array();
        if (!arr) return toml_in::wrong_type("folders", "a sequence", *v);
        f.folders.reserve(arr->size());
        for (auto& item : *arr) {
            auto sub = read_folder(item, depth + 1);
            // The first bad subfolder or connection fails the whole document; no partial tree
            // comes back.
            if (!sub) return sub.take_error();
            f.folders.push_back(std::move(sub).value());
        }
    }
    if (const toml::node* v = t->get("connections")) {
        auto arr = v->as_array();
        if (!arr) return toml_in::wrong_type("connections", "a sequence", *v);
        f.connections.reserve(arr->size());
        for (auto& item : *arr) {
            auto c = read_connection(item);
            if (!c) return c.take_error();
            f.connections.push_back(std::move(c).value());
        }
    }
    return f;
}

void write_connection(std::string& out, const std::string& header, const Connection& c) {
    // Each entry gets a blank line and a header naming its array's dotted path, e.g.
    // "folders.connections" for a connection in a top-level subfolder.
    out += "\n[[" + header + "]]\n";
    out += toml_fields::write<Connection>(c, kConnectionFields);
    if (!c.forwards.empty()) {
        out += "forwards = [";
        for (std::size_t i = 0; i < c.forwards.size(); ++i) out += (i ? ", " : "") + toml_out::quote(c.forwards[i]);
        out += "]\n";
    }
    // These two keys are written only when they differ from the reader's defaults, so a connection
    // that sets neither writes neither.
    if (c.forward_agent) out += "forward_agent = true\n";
}

// The folder's own keys go first (key-value pairs must precede the tables
// of the same level); then its subfolders and connections as arrays of
// tables addressed by their dotted path.
void write_folder_body(std::string& out, const std::string& path, const Folder& f) {
    out += toml_fields::write<Folder>(f, kFolderFields);
    // An empty list has no [[...]] entry to stand for it, so it is written as an explicit empty
    // array; the reader accepts this as well as an absent key.
    if (f.folders.empty()) out += "folders = []\n";
    if (f.connections.empty()) out += "connections = []\n";
    const std::string prefix = path.empty() ? "" : path + ".";
    for (const Folder& sub : f.folders) {
        out += "\n[[" + prefix + "folders]]\n";
        // An array-of-tables header attaches to the latest entry of its parent array. Writing a
        // subfolder's whole subtree before this folder's connections therefore keeps each
        // "…connections" header pointing at the right folder.
        write_folder_body(out, prefix + "folders", sub);
    }
    for (const Connection& c : f.connections) write_connection(out, prefix + "connections", c);
}

}  // namespace

// The root alone, named kRootFolderName, with no subfolders and no connections.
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
    // There are three outcomes: a read error, no file (an empty optional, not an error), or text
    // whose parse error is wrapped with the path.
    auto text = read_file_if_exists(file);
    if (!text) return text.take_error().wrap("чтение " + display_path(file));
    if (!*text) return std::optional<Folder>();
    auto root = parse_connections(**text);
    if (!root) return root.take_error().wrap("разбор " + display_path(file));
    return std::optional<Folder>(std::move(root).value());
}

Status save_connections(const std::filesystem::path& file, const Folder& root) {
    // The whole text is built first and handed to replace_file; copying a broken file aside
    // happens in ConnectionsFile::save, not here.
    return replace_file(file, serialize_connections(root));
}

}  // namespace varnolt
