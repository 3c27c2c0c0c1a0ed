/*
 * Implements sidebar search. Text is lower-cased code point by code point with utf8proc. A
 * recursive walk then looks for the lower-cased needle in each connection's name, host and user
 * joined by spaces. Each match records its folder's index path, its index within that folder, and
 * two display strings.
 */
#include "connections/search.h"

#include <utf8proc.h>

#include "base/text.h"

namespace varnolt {

std::string lower_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        // ASCII needs no table look-up, and most names are ASCII.
        if (*p < 0x80) {
            const char c = static_cast<char>(*p);
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A byte that utf8proc cannot decode is copied as is and the scan moves one byte on, so
        // invalid input never stalls the loop.
        if (n <= 0) {
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        // The lower-case code point is re-encoded, so its byte length can differ from the input's.
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
        p += n;
        left -= n;
    }
    return out;
}

std::string_view search_query(std::string_view s) { return trim(s); }

namespace {

void walk(const Folder& f, std::vector<std::size_t>& path, const std::string& path_text, const std::string& needle,
          std::string& scratch, std::vector<SearchHit>& hits) {
    for (std::size_t i = 0; i < f.connections.size(); ++i) {
        const Connection& c = f.connections[i];
        scratch.clear();
        // One scratch buffer is reused for every connection. Because the fields are joined with
        // spaces, a query can span them; for example, "web admin" matches name "web" with user
        // "admin".
        scratch.append(c.name).append(" ").append(c.host).append(" ").append(c.user);
        if (lower_utf8(scratch).find(needle) == std::string::npos) continue;
        SearchHit h;
        h.path = path;
        h.index = i;
        h.row = c.name + "  (" + c.user + "@" + c.host + ")";
        // The folder text is built as "/A/B" by prefixing each subfolder name with "/". The root
        // folder's own name is never part of it.
        h.folder = path.empty() ? "Корень" : "Папка: " + path_text;
        hits.push_back(std::move(h));
    }
    for (std::size_t i = 0; i < f.folders.size(); ++i) {
        path.push_back(i);
        walk(f.folders[i], path, path_text + "/" + f.folders[i].name, needle, scratch, hits);
        path.pop_back();
    }
}

}  // namespace

std::vector<SearchHit> search_tree(const Folder& root, std::string_view query) {
    std::vector<SearchHit> hits;
    // An empty needle would match every connection, since find("") returns 0. For that reason the
    // sidebar calls this only for a non-empty trimmed query.
    const std::string needle = lower_utf8(query);
    std::vector<std::size_t> path;
    std::string scratch;
    walk(root, path, std::string(), needle, scratch, hits);
    return hits;
}

}  // namespace varnolt
