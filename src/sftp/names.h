// Names and paths on both sides of a transfer: remote paths are texts joined
// with "/"; a remote name becomes a local file name only through
// sanitize_local_name, which keeps it valid and harmless on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace varnolt::sftp {

// The local name for a remote file name: the characters Windows forbids,
// control characters (C0, DEL, C1) and bytes that are not UTF-8 become "_";
// trailing dots and blanks go; reserved device names (CON, AUX, COM0 to
// COM9, COM¹, ..., compared on the part before the first dot without the
// blanks before it) get a leading "_". None for "." and "..", and when
// nothing is left.
std::optional<std::string> sanitize_local_name(std::string_view remote_name);

// "{stem} ({n}){extension}": the stem is the name up to its last "." and the
// extension the rest; a name without a "." or whose only "." is its first
// character has no extension (notes -> notes (1), a.tar.gz -> a.tar (1).gz).
std::string numbered_name(std::string_view name, unsigned n);

// The first of `name`, numbered_name(name, 1), (name, 2), ... that is not
// in `taken` (names already chosen in `folder` by this transfer, compared
// without ASCII case, as Windows does) and, with `look_on_disk`, names
// nothing in `folder` on disk (a dangling link counts). The chosen name is
// added to `taken`. A folder this transfer makes under a free name has
// nothing on disk to look at.
std::string free_local_name(const std::filesystem::path& folder, const std::string& name, std::set<std::string>& taken,
                            bool look_on_disk = true);

// The hidden name a file is written under until all of it has arrived, in
// the folder it is meant for: "." + the name (cut to at most 64 bytes at a
// character boundary, so the whole stays within any file system's limit)
// + "." + `nonce` in 16 hex digits + ".part".
std::string temp_name(std::string_view name, std::uint64_t nonce);

// A Windows path (UTF-8, either separator) as the system should be given
// it: an absolute one (drive or UNC) long enough to hit MAX_PATH in the
// extended "\\?\" form, which has no such limit whatever the system's
// long-path setting; anything else as it is, with "\" separators.
std::string windows_long_path(std::string_view path);

// A UTF-8 text as a local path, and a local file name as UTF-8 text (bytes
// that are not UTF-8 become U+FFFD).
std::filesystem::path local_path(std::string_view utf8);
std::string local_name_text(const std::filesystem::path& path);

// folder + "/" + name, without a second "/" when the folder ends with one.
std::string join_remote(std::string_view folder, std::string_view name);
// The text after the last "/".
std::string last_component(std::string_view remote_path);
// The parent folder: the text before the last "/", or "/" when that is empty.
std::string remote_parent(std::string_view path);

// The label of a transfer: its first item's name, and "{first} и ещё {n}"
// when it has n more.
std::string transfer_label(std::string_view first, std::size_t items);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace varnolt::sftp
