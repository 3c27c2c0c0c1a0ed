// Importing OpenSSH's client configuration as saved connections: one
// connection per concrete Host alias, with the values of every block that
// matches it (first value wins, as in OpenSSH), ProxyJump chains turned into
// jump hosts, and forwards and agent forwarding carried over. What has no
// place in a saved connection is named in the report. Host keys are never
// imported: the program keeps its own known_hosts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/connections.h"
#include "import/ssh_config.h"

namespace varnolt::import {

struct ImportOptions {
    std::filesystem::path home;     // "~", %d
    std::filesystem::path ssh_dir;  // where relative Includes start: home/.ssh
    std::string local_user;         // %u
};

struct ImportResult {
    Folder folder;  // the new folder, named for `root` by import_folder_name()
    std::size_t imported = 0;
    std::vector<std::string> skipped;  // each with its reason
};

// Builds the connections of an already read configuration. `existing` is
// the current tree: imported names that it already uses get a suffix, since
// a jump host is found by name in the whole tree.
ImportResult import_config(const ConfigText& text, const ImportOptions& options, const Folder& existing);

// Reads `file` and imports it. Error: the file itself cannot be read.
Result<ImportResult> import_ssh_config(const std::filesystem::path& file, const ImportOptions& options,
                                       const Folder& existing);

// "Импорт ssh_config", then "Импорт ssh_config (2)", ... for a name not yet
// used by a folder directly in `root`.
std::string import_folder_name(const Folder& root);

// The status line: "Импортировано N подключений", and "; пропущено: ..."
// naming what was left out.
std::string import_status(const ImportResult& result);

// The user's own configuration file (~/.ssh/config, or
// %USERPROFILE%\.ssh\config on Windows).
ImportOptions default_import_options(const std::filesystem::path& home);

}  // namespace varnolt::import
