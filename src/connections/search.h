// Sidebar search: a case-insensitive substring match over "{name} {host}
// {user}", walking each folder's own connections before its subfolders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/connections.h"

namespace varnolt {

struct SearchHit {
    std::vector<std::size_t> path;  // TreePath of the connection's folder
    std::size_t index = 0;
    std::string row;     // "{name}  ({user}@{host})"
    std::string folder;  // "Папка: /A/B" or "Корень"
};

// Unicode lower case of UTF-8 text; invalid bytes are kept as they are.
std::string lower_utf8(std::string_view text);

// The query with white space trimmed at both ends; empty = show the tree.
std::string_view search_query(std::string_view search_text);

// Hits for a non-empty query, in the order found.
std::vector<SearchHit> search_tree(const Folder& root, std::string_view query);

}  // namespace varnolt
