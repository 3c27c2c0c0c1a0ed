// Any bytes as an OpenSSH client config, imported as saved connections:
// lines split or fail, the import builds or skips, never crashes; the tree
// with the imported folder writes to a connections.toml that reads back
// identical, and no name in it is used twice (a jump host is found by name).
//
// The lines are split here as the reader splits a file's, without the file:
// Include lines are left out, since what they name is on the disk and not in
// the input.
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "config/connections.h"
#include "import/ssh_config.h"
#include "import/ssh_import.h"

namespace {

bool names_unique(const varnolt::Folder& f, std::set<std::string>& seen) {
    for (const auto& c : f.connections)
        if (!seen.insert(c.name).second) return false;
    for (const auto& sub : f.folders)
        if (!names_unique(sub, seen)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    using namespace varnolt;
    using namespace varnolt::import;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    ConfigText text;
    std::size_t number = 0;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = rest.substr(0, eol);
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        ++number;
        auto parsed = split_line(line);
        if (!parsed) {
            text.problems.push_back("config, строка " + std::to_string(number) + ": " + parsed.error().chain());
            continue;
        }
        if (parsed->keyword.empty() || parsed->keyword == "include") continue;
        parsed->file = "config";
        parsed->number = number;
        text.lines.push_back(std::move(*parsed));
    }

    static const ImportOptions options{"/home/u", "/home/u/.ssh", "u"};
    Folder root = default_tree();
    ImportResult result = import_config(text, options, root);
    (void)import_status(result);
    root.folders.push_back(std::move(result.folder));

    std::set<std::string> seen;
    if (!names_unique(root, seen)) std::abort();
    auto back = parse_connections(serialize_connections(root));
    if (!back || !(*back == root)) std::abort();
    return 0;
}
