// The in-memory SFTP server on standard input and output, started by sshd as
// the "sftp" subsystem: `hostile_sftp_server MODE`. Each mode sets up a tree
// and a way to misbehave.
#include <unistd.h>

#include <cstring>
#include <string>

#include "fake_sftp_server.h"

using varnolt::test::FakeSftpServer;

namespace {

void set_up(FakeSftpServer& s, const std::string& mode) {
    s.add_dir("/home/u/odd");
    for (const char* name : {"..", ".", "a/b", "con.txt", "aux", "x.", "...", "ctl\x01\x1b[31m", "bad\xff\xfe"})
        s.add_entry("/home/u/odd", name, std::string("content of ") + name);
    s.add_file("/home/u/big", std::string(4 * 1024 * 1024, 'b'));
    std::string growing(600 * 1024, 'g');
    s.add_file("/home/u/growing", growing);
    s.find("/home/u/growing")->stat_size = 100 * 1024;
    if (mode == "huge-length") s.quirks.huge_length = true;
    if (mode == "huge-count") s.quirks.huge_count = true;
    if (mode == "cut") s.quirks.end_after_reads = 4;
    if (mode == "silent") s.quirks.silent = true;
}

bool write_all(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = ::write(1, bytes.data() + off, bytes.size() - off);
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    FakeSftpServer server;
    set_up(server, argc > 1 ? argv[1] : "");
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) return 0;
        if (!write_all(server.feed(std::string_view(buf, static_cast<std::size_t>(n))))) return 1;
        if (server.ended()) return 0;
    }
}
