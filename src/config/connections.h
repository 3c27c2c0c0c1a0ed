// The saved-connection tree and connections.toml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace varnolt {

struct Connection {
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string user;
    std::string key_path;
    std::string password_enc;
    std::string jump;
    // Optional keys: written only when set, so a connection without them is
    // written exactly as by earlier versions.
    std::vector<std::string> forwards;  // rows as in connections_forward.h
    bool forward_agent = false;

    friend bool operator==(const Connection&, const Connection&) = default;
};

struct Folder {
    std::string name;
    std::vector<Folder> folders;
    std::vector<Connection> connections;

    friend bool operator==(const Folder&, const Folder&) = default;
};

inline constexpr std::string_view kRootFolderName = "Подключения";
inline constexpr std::string_view kNewFolderName = "Новая папка";
inline constexpr std::string_view kNewConnectionName = "Новое подключение";

// Folders nested deeper than this make a document fail: no real tree comes
// near it, and it keeps recursion over a hostile file bounded.
inline constexpr std::size_t kMaxFolderDepth = 200;

Folder default_tree();

Result<Folder> parse_connections(std::string_view text);
std::string serialize_connections(const Folder& root);

// std::nullopt when the file does not exist; errors carry "чтение {path}" or
// "разбор {path}".
Result<std::optional<Folder>> load_connections(const std::filesystem::path& file);
Status save_connections(const std::filesystem::path& file, const Folder& root);

}  // namespace varnolt
