// An SFTP version 3 server over an in-memory file tree, for the tests: fed
// the client's bytes, it returns its replies. It can misbehave on purpose
// (the Quirks), and runs both in process (behind a fake channel) and as an
// sshd subsystem program (hostile_sftp_server).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt::test {

struct FakeNode {
    bool dir = false;
    std::string data;           // file content
    std::string link;           // a symbolic link's target (absolute), when not empty
    std::uint32_t mode = 0644;  // permission bits (the type bits are added)
    std::uint32_t mtime = 1700000000;
    std::vector<std::string> children;       // folder entries in server order
    std::optional<std::uint64_t> stat_size;  // a size to report instead of the content's
};

struct Quirks {
    std::uint32_t version = 3;
    bool silent = false;                         // never answers INIT
    std::size_t readdir_batch = 100;             // names per NAME reply
    bool huge_length = false;                    // answers the first request after INIT with length 0xFFFFFFFF
    bool huge_count = false;                     // a NAME reply claiming 0xFFFFFFFF names
    bool dot_entries = true;                     // READDIR lists "." and ".." first, like real servers
    std::optional<std::size_t> end_after_reads;  // the stream ends after this many READs
    std::size_t short_reads = 0;                 // READ gives at most this many bytes (0: as asked)
    bool ignore_read_length = false;             // READ gives everything from the offset on
    bool reverse_replies = false;                // holds replies and sends each batch of requests in reverse
    bool posix_rename = true;                    // offers posix-rename@openssh.com
};

class FakeSftpServer {
public:
    FakeSftpServer();

    // Adds a folder / file (parents must exist); paths are absolute.
    void add_dir(const std::string& path, std::uint32_t mode = 0755);
    void add_file(const std::string& path, std::string data, std::uint32_t mode = 0644);
    void add_link(const std::string& path, const std::string& target);
    // A file whose name may hold a "/" (as a hostile server lists it).
    void add_entry(const std::string& folder, const std::string& name, std::string data);
    FakeNode* find(const std::string& path);

    // Consumes the client's bytes, returns the reply bytes.
    std::string feed(std::string_view bytes);
    // True once a quirk ended the stream (the channel should close).
    bool ended() const { return ended_; }

    Quirks quirks;
    std::string home = "/home/u";
    std::map<std::string, FakeNode> nodes;
    // The requests seen, as "TYPE path" lines (REMOVE, RMDIR, MKDIR, RENAME, OPEN, ...).
    std::vector<std::string> log;
    std::size_t max_in_flight_reads = 0;  // most READs received in one feed

private:
    std::string handle_packet(std::string_view body);
    std::string resolve(const std::string& path) const;
    const FakeNode* follow(const std::string& path) const;

    struct Open {
        std::string path;
        bool dir = false;
        std::vector<std::string> listing;
        std::size_t next = 0;
    };
    std::string in_;
    std::map<std::string, Open> handles_;
    std::uint32_t next_handle_ = 1;
    bool initialised_ = false;
    bool ended_ = false;
    std::size_t reads_ = 0;
};

}  // namespace varnolt::test
