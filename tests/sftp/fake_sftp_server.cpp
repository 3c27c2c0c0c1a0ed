/*
 * An in-memory SFTP server for tests. feed takes the client's bytes, cuts them into
 * length-prefixed packets, and handle_packet answers each one against a map from path to FakeNode,
 * with open handles kept in handles_. resolve makes paths absolute against home, and follow walks
 * links. The quirks fields make it misbehave in set ways: reversing replies, staying silent,
 * sending impossible lengths or counts, ignoring read lengths, or ending after some reads, after
 * which feed answers nothing more. In and Out read and write the big-endian integers and
 * length-prefixed strings of the wire format.
 */
#include "fake_sftp_server.h"

#include <algorithm>

namespace varnolt::test {
namespace {

// Packet types and codes, written out here so the server does not lean on
// the client's own definitions.
enum : std::uint8_t {
    INIT = 1,
    VERSION = 2,
    OPEN = 3,
    CLOSE = 4,
    READ = 5,
    WRITE = 6,
    LSTAT = 7,
    FSETSTAT = 10,
    OPENDIR = 11,
    READDIR = 12,
    REMOVE = 13,
    MKDIR = 14,
    RMDIR = 15,
    REALPATH = 16,
    STAT = 17,
    RENAME = 18,
    // Reply types start at 101. EXTENDED carries named extensions, such as the posix-rename
    // request handled below.
    STATUS = 101,
    HANDLE = 102,
    DATA = 103,
    NAME = 104,
    ATTRS = 105,
    EXTENDED = 200,
};
// Status codes sent in STATUS replies. EOF_ has its underscore because EOF is a standard library
// macro.
enum : std::uint32_t { OK = 0, EOF_ = 1, NO_SUCH_FILE = 2, PERMISSION_DENIED = 3, FAILURE = 4, OP_UNSUPPORTED = 8 };

// A reader over one packet, with p as the read position. A read past the end sets ok to false and
// returns 0 or an empty string without moving p, so every later read fails too and callers run on
// with zeros instead of stopping.
struct In {
    std::string_view d;
    std::size_t p = 0;
    bool ok = true;
    std::uint32_t u32() {
        // The comma expression clears ok and then yields 0 as the result.
        if (p + 4 > d.size()) return ok = false, 0;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(d[p++]);
        return v;
    }
    std::uint64_t u64() {
        const std::uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    // An ATTRS block: its permission bits, when it has them.
    std::optional<std::uint32_t> attrs() {
        const std::uint32_t flags = u32();
        std::optional<std::uint32_t> mode;
        if (flags & 0x1) u64();
        if (flags & 0x2) u64();
        // & 07777 keeps the permission bits and drops any file-type bits the client sent.
        if (flags & 0x4) mode = u32() & 07777;
        if (flags & 0x8) u64();
        return mode;
    }
    std::string str() {
        const std::uint32_t n = u32();
        // Checking ok first keeps a failed length read from being used. A length running past the
        // end of the packet also fails.
        if (!ok || p + n > d.size()) return ok = false, std::string();
        std::string s(d.substr(p, n));
        p += n;
        return s;
    }
};

struct Out {
    std::string s;
    // Every body starts with its type byte; the request id, when there is one, follows as u32.
    explicit Out(std::uint8_t type) { s.push_back(static_cast<char>(type)); }
    Out& u32(std::uint32_t v) {
        for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>((v >> sh) & 0xFF));
        return *this;
    }
    Out& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)).u32(static_cast<std::uint32_t>(v)); }
    Out& str(std::string_view v) {
        u32(static_cast<std::uint32_t>(v.size()));
        s.append(v);
        return *this;
    }
    std::string packet() const {
        // Built with a type byte only so it can reuse u32; the byte is cleared before the length
        // is written.
        Out len(0);
        len.s.clear();
        len.u32(static_cast<std::uint32_t>(s.size()));
        return len.s + s;
    }
};

std::string status(std::uint32_t id, std::uint32_t code, std::string_view message = "") {
    // "en" is the language tag field that follows the message in every STATUS reply.
    return Out(STATUS).u32(id).u32(code).str(message).str("en").packet();
}

void attrs(Out& o, const FakeNode& n) {
    // The link test comes first, so a link is never reported as a directory even if its dir flag
    // is set.
    const std::uint32_t type = !n.link.empty() ? 0120000 : n.dir ? 0040000 : 0100000;
    // Sends size, permissions and times only: no uid or gid.
    o.u32(0x1 | 0x4 | 0x8);
    // stat_size, when set, overrides the real data size in reported attributes only. READ still
    // uses data.
    o.u64(n.stat_size ? *n.stat_size : n.data.size());
    o.u32(type | n.mode);
    // mtime goes out twice, as both access and modify time.
    o.u32(n.mtime).u32(n.mtime);
}

std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // A slash at position 0 means the parent is the root. For example, "/home" gives "/" and
    // "/home/u" gives "/home".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

FakeSftpServer::FakeSftpServer() {
    // The root is put in directly, since add_dir would try to register it as a child of its own
    // parent.
    nodes["/"] = FakeNode{true};
    add_dir("/home");
    add_dir(home);
}

void FakeSftpServer::add_dir(const std::string& path, std::uint32_t mode) {
    FakeNode n;
    n.dir = true;
    n.mode = mode;
    nodes[path] = n;
    // operator[] creates a default node for a missing parent. Adding the same path twice lists its
    // name twice among the parent's children.
    nodes[parent_of(path)].children.push_back(name_of(path));
}

void FakeSftpServer::add_file(const std::string& path, std::string data, std::uint32_t mode) {
    FakeNode n;
    n.data = std::move(data);
    n.mode = mode;
    nodes[path] = n;
    nodes[parent_of(path)].children.push_back(name_of(path));
}

void FakeSftpServer::add_link(const std::string& path, const std::string& target) {
    FakeNode n;
    n.link = target;
    n.mode = 0777;
    nodes[path] = n;
    nodes[parent_of(path)].children.push_back(name_of(path));
}

void FakeSftpServer::add_entry(const std::string& folder, const std::string& name, std::string data) {
    FakeNode n;
    n.data = std::move(data);
    // Joins folder and name as given, with no resolve and no mode, leaving FakeNode's defaults.
    nodes[folder + "/" + name] = n;
    nodes[folder].children.push_back(name);
}

// An exact key lookup: no resolving and no link following.
FakeNode* FakeSftpServer::find(const std::string& path) {
    auto it = nodes.find(path);
    return it == nodes.end() ? nullptr : &it->second;
}

std::string FakeSftpServer::resolve(const std::string& path) const {
    // Relative paths are joined to home. With home "/home/u", "d/../d" becomes "/home/u/d/../d"
    // and then "/home/u/d".
    std::string full = path.empty() || path == "." ? home : path[0] == '/' ? path : home + "/" + path;
    std::vector<std::string> parts;
    std::size_t i = 0;
    // <= lets the final segment, which has no trailing slash, be handled; find's npos is clamped
    // to the end.
    while (i <= full.size()) {
        const std::size_t j = std::min(full.find('/', i), full.size());
        const std::string part = full.substr(i, j - i);
        if (part == "..") {
            // ".." at the root stays at the root instead of failing.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

const FakeNode* FakeSftpServer::follow(const std::string& path) const {
    auto it = nodes.find(path);
    // Stops after 8 hops, so a loop or a longer chain gives nullptr, as does a link whose target
    // is missing. Targets are looked up as exact keys.
    for (int hops = 0; it != nodes.end() && !it->second.link.empty() && hops < 8; ++hops)
        it = nodes.find(it->second.link);
    return it == nodes.end() || !it->second.link.empty() ? nullptr : &it->second;
}

std::string FakeSftpServer::feed(std::string_view bytes) {
    in_.append(bytes);
    std::string out;
    std::vector<std::string> replies;
    std::size_t reads = 0;
    // Only complete packets are handled. A partial one stays in in_ for the next feed, which is
    // how split writes are put back together.
    while (!ended_ && in_.size() >= 4) {
        In len{in_};
        const std::uint32_t n = len.u32();
        if (in_.size() < 4 + n) break;
        const std::string body = in_.substr(4, n);
        in_.erase(0, 4 + n);
        // Counts the READs in this one feed, so max_in_flight_reads shows how many arrived
        // together.
        if (!body.empty() && static_cast<std::uint8_t>(body[0]) == READ) ++reads;
        replies.push_back(handle_packet(body));
    }
    max_in_flight_reads = std::max(max_in_flight_reads, reads);
    // Reversal applies only to the replies gathered in a single feed.
    if (quirks.reverse_replies) std::reverse(replies.begin(), replies.end());
    for (const auto& r : replies) out += r;
    return out;
}

std::string FakeSftpServer::handle_packet(std::string_view body) {
    In in{body};
    // Skips the type byte so the reader starts at the request id.
    in.p = 1;
    const auto type = static_cast<std::uint8_t>(body[0]);
    if (type == INIT) {
        // INIT carries a version, not a request id, so it is handled before the id is read.
        initialised_ = true;
        if (quirks.silent) return "";
        Out v(VERSION);
        v.u32(quirks.version).str("limits@example").str("1");
        if (quirks.posix_rename) v.str("posix-rename@openssh.com").str("1");
        return v.packet();
    }
    // The id is read before the huge_length check, so that quirk answers every request after INIT.
    const std::uint32_t id = in.u32();
    if (quirks.huge_length) {
        // A length no packet may have, then some bytes.
        return std::string("\xff\xff\xff\xff\x65", 5) + std::string(64, 'x');
    }
    switch (type) {
        case REALPATH: {
            const std::string p = resolve(in.str());
            Out o(NAME);
            // One name, with the path as both filename and long name, then attributes with no
            // flags. Existence is not checked.
            o.u32(id).u32(1).str(p).str(p);
            o.u32(0);
            return o.packet();
        }
        case STAT:
        case LSTAT: {
            const std::string p = resolve(in.str());
            // STAT follows links; LSTAT looks up the exact node, so a link reports itself.
            const FakeNode* n = type == STAT ? follow(p) : nullptr;
            if (type == LSTAT) {
                auto it = nodes.find(p);
                n = it == nodes.end() ? nullptr : &it->second;
            }
            if (!n) return status(id, NO_SUCH_FILE, "No such file");
            Out o(ATTRS);
            o.u32(id);
            attrs(o, *n);
            return o.packet();
        }
        case OPENDIR: {
            const std::string p = resolve(in.str());
            const FakeNode* n = follow(p);
            if (!n) return status(id, NO_SUCH_FILE, "No such file");
            if (!n->dir) return status(id, FAILURE, "Not a directory");
            if (!(n->mode & 0400)) return status(id, PERMISSION_DENIED, "Permission denied");
            // The listing is copied at open time; entries added later do not appear through this
            // handle.
            Open h{p, true, {}, 0};
            if (quirks.dot_entries) h.listing = {".", ".."};
            for (const auto& c : n->children) h.listing.push_back(c);
            // Handle names come from a counter shared with OPEN, so each handle is unique.
            const std::string name = "h" + std::to_string(next_handle_++);
            handles_[name] = std::move(h);
            log.push_back("OPENDIR " + p);
            return Out(HANDLE).u32(id).str(name).packet();
        }
        case READDIR: {
            auto it = handles_.find(in.str());
            if (it == handles_.end() || !it->second.dir) return status(id, FAILURE, "bad handle");
            Open& h = it->second;
            // Claims 0xFFFFFFFF names but carries only one.
            if (quirks.huge_count) return Out(NAME).u32(id).u32(0xFFFFFFFF).str("a").str("a").u32(0).packet();
            if (h.next >= h.listing.size()) return status(id, EOF_, "End of file");
            Out o(NAME);
            // With readdir_batch 1 and two entries, the client sees NAME, NAME and then EOF: three
            // READDIRs.
            const std::size_t count = std::min(quirks.readdir_batch, h.listing.size() - h.next);
            o.u32(id).u32(static_cast<std::uint32_t>(count));
            for (std::size_t k = 0; k < count; ++k) {
                const std::string& name = h.listing[h.next++];
                o.str(name).str(name);
                // "." and ".." map to the folder and its parent. The root case avoids building
                // "//name".
                const std::string full = name == "."     ? h.path
                                         : name == ".."  ? parent_of(h.path)
                                         : h.path == "/" ? "/" + name
                                                         : h.path + "/" + name;
                auto node = nodes.find(full);
                // A listed name with no node gets attributes with no flags.
                if (node == nodes.end())
                    o.u32(0);
                else
                    attrs(o, node->second);
            }
            return o.packet();
        }
        case OPEN: {
            std::string p = resolve(in.str());
            const std::uint32_t flags = in.u32();
            const std::optional<std::uint32_t> mode = in.attrs();
            log.push_back("OPEN " + p);
            // Flag 0x02 is write. A missing file is created, 0x20 refuses an existing one, and
            // 0x10 truncates.
            if (flags & 0x02) {
                // Writing through a link writes its target.
                if (const FakeNode* n = find(p); n && !n->link.empty()) p = n->link;
                FakeNode* parent = find(parent_of(p));
                if (!parent || !parent->dir) return status(id, NO_SUCH_FILE, "No such file");
                if ((flags & 0x20) && find(p)) return status(id, FAILURE, "Failure");
                const FakeNode* there = find(p);
                // An existing file needs its own owner-write bit; a new file needs the parent's.
                if (there ? !(there->mode & 0200) : !(parent->mode & 0200))
                    return status(id, PERMISSION_DENIED, "Permission denied");
                if (!find(p)) add_file(p, "", mode.value_or(0644));
                if (flags & 0x10) find(p)->data.clear();
            } else {
                // Read opens follow links and need the owner-read bit.
                const FakeNode* n = follow(p);
                if (!n) return status(id, NO_SUCH_FILE, "No such file");
                if (!(n->mode & 0400)) return status(id, PERMISSION_DENIED, "Permission denied");
            }
            const std::string name = "h" + std::to_string(next_handle_++);
            handles_[name] = Open{p, false, {}, 0};
            return Out(HANDLE).u32(id).str(name).packet();
        }
        case READ: {
            auto it = handles_.find(in.str());
            const std::uint64_t offset = in.u64();
            std::uint32_t length = in.u32();
            if (it == handles_.end()) return status(id, FAILURE, "bad handle");
            // reads_ counts across feeds. With 3, the fourth READ ends the server with no reply,
            // and feed's loop stops there.
            if (quirks.end_after_reads && ++reads_ > *quirks.end_after_reads) {
                ended_ = true;
                return "";
            }
            const FakeNode* n = follow(it->second.path);
            if (!n) return status(id, FAILURE, "gone");
            if (offset >= n->data.size()) return status(id, EOF_, "End of file");
            // substr clips at the end, so the reply holds at most the rest of the file.
            if (quirks.ignore_read_length) length = static_cast<std::uint32_t>(n->data.size());
            if (quirks.short_reads)
                length = std::min<std::uint32_t>(length, static_cast<std::uint32_t>(quirks.short_reads));
            return Out(DATA).u32(id).str(std::string_view(n->data).substr(offset, length)).packet();
        }
        case WRITE: {
            auto it = handles_.find(in.str());
            const std::uint64_t offset = in.u64();
            const std::string data = in.str();
            if (it == handles_.end()) return status(id, FAILURE, "bad handle");
            FakeNode* n = find(it->second.path);
            if (!n) return status(id, FAILURE, "gone");
            // Writing past the end grows the data, filling any gap with zero bytes.
            if (n->data.size() < offset + data.size()) n->data.resize(offset + data.size());
            n->data.replace(offset, data.size(), data);
            return status(id, OK);
        }
        case FSETSTAT: {
            auto it = handles_.find(in.str());
            const std::optional<std::uint32_t> mode = in.attrs();
            if (it == handles_.end()) return status(id, FAILURE, "bad handle");
            // Only permissions are applied. An unknown path or no permissions flag still answers
            // OK.
            if (FakeNode* n = find(it->second.path); n && mode) n->mode = *mode;
            return status(id, OK);
        }
        case EXTENDED: {
            const std::string name = in.str();
            // Answered only when the quirk is on. Unlike RENAME, it replaces an existing file
            // target.
            if (name != "posix-rename@openssh.com" || !quirks.posix_rename)
                return status(id, OP_UNSUPPORTED, "Operation unsupported");
            const std::string from = resolve(in.str());
            const std::string to = resolve(in.str());
            log.push_back("POSIX-RENAME " + from + " " + to);
            FakeNode* source = find(from);
            if (!source || source->dir) return status(id, NO_SUCH_FILE, "No such file");
            if (const FakeNode* target = find(to); target && target->dir) return status(id, FAILURE, "Is a directory");
            // The name is added to the parent only for a new target, so replacing a file does not
            // list it twice.
            if (!find(to)) nodes[parent_of(to)].children.push_back(name_of(to));
            nodes[to] = std::move(*source);
            nodes.erase(from);
            std::erase(nodes[parent_of(from)].children, name_of(from));
            return status(id, OK);
        }
        case CLOSE: {
            // An unknown handle is still answered OK.
            handles_.erase(in.str());
            return status(id, OK);
        }
        case REMOVE: {
            const std::string p = resolve(in.str());
            log.push_back("REMOVE " + p);
            auto it = nodes.find(p);
            if (it == nodes.end()) return status(id, NO_SUCH_FILE, "No such file");
            // No link following: a link is removed itself, and directories are refused.
            if (it->second.dir) return status(id, FAILURE, "Is a directory");
            nodes.erase(it);
            auto& siblings = nodes[parent_of(p)].children;
            std::erase(siblings, name_of(p));
            return status(id, OK);
        }
        case RMDIR: {
            const std::string p = resolve(in.str());
            log.push_back("RMDIR " + p);
            auto it = nodes.find(p);
            if (it == nodes.end()) return status(id, NO_SUCH_FILE, "No such file");
            // A non-directory gets the same "Directory not empty" message as a full directory.
            if (!it->second.dir || !it->second.children.empty()) return status(id, FAILURE, "Directory not empty");
            nodes.erase(it);
            std::erase(nodes[parent_of(p)].children, name_of(p));
            return status(id, OK);
        }
        case MKDIR: {
            const std::string p = resolve(in.str());
            log.push_back("MKDIR " + p);
            // Checks run in order: existing path, then a missing or non-directory parent, then the
            // parent's owner-write bit.
            if (find(p)) return status(id, FAILURE, "File exists");
            FakeNode* parent = find(parent_of(p));
            if (!parent || !parent->dir) return status(id, NO_SUCH_FILE, "No such file");
            if (!(parent->mode & 0200)) return status(id, PERMISSION_DENIED, "Permission denied");
            add_dir(p);
            return status(id, OK);
        }
        case RENAME: {
            const std::string from = resolve(in.str());
            const std::string to = resolve(in.str());
            log.push_back("RENAME " + from + " " + to);
            if (!find(from)) return status(id, NO_SUCH_FILE, "No such file");
            if (find(to)) return status(id, FAILURE, "Failure");
            // Entries are gathered first so new keys are not inserted into the map while it is
            // being walked.
            std::map<std::string, FakeNode> moved;
            for (auto it = nodes.begin(); it != nodes.end();) {
                // from + "/" keeps a sibling such as "/a/bc" from matching when "/a/b" is renamed.
                if (it->first == from || it->first.starts_with(from + "/")) {
                    moved[to + it->first.substr(from.size())] = std::move(it->second);
                    it = nodes.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto& [k, v] : moved) nodes[k] = std::move(v);
            std::erase(nodes[parent_of(from)].children, name_of(from));
            nodes[parent_of(to)].children.push_back(name_of(to));
            return status(id, OK);
        }
        default:
            return status(id, OP_UNSUPPORTED, "Operation unsupported");
    }
}

}  // namespace varnolt::test
