// Feed throughput of the terminal core at 200 x 50 with a full scroll-back,
// beside libvterm's screen layer fed the same bytes in the same run, the
// memory of a full scroll-back at 200 columns, and a search of it (10,000
// lines of 200 columns: wanted well under 20 ms). Measured, never asserted.
//
//   build/release/bench/term_core_bench [megabytes per corpus, default 16] [corpus name part]
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "coloured_text.h"
#include "term/core/search.h"
#include "term/core/terminal.h"

namespace {

using varnolt::term::Terminal;
constexpr int kCols = 200, kRows = 50;

// --- Corpus generator (deterministic) -----------------------------------------

std::string plain_ascii(size_t bytes) {
    std::mt19937 rng(1);
    std::string out;
    while (out.size() < bytes) {
        size_t len = 20 + rng() % 170;
        for (size_t i = 0; i < len; ++i) out += (rng() % 7 == 0) ? ' ' : char('a' + rng() % 26);
        out += "\r\n";
    }
    return out;
}

// Like `ls --color -l`: a few SGR changes per line, 256 and true colour among them.
std::string sgr_heavy(size_t bytes) {
    std::mt19937 rng(2);
    static const char* colours[] = {"01;34",    "01;32",    "01;36",           "00",
                                    "40;33;01", "38;5;208", "38;2;200;120;40", "01;35"};
    std::string out;
    while (out.size() < bytes) {
        out += "\x1b[0m-rw-r--r-- 1 user user ";
        out += std::to_string(rng() % 100000);
        out += " Dec 13 18:40 ";
        for (int k = 0; k < 6; ++k) {
            out += "\x1b[";
            out += colours[rng() % 8];
            out += 'm';
            for (int i = 3 + int(rng() % 12); i > 0; --i) out += char('a' + rng() % 26);
            out += "\x1b[0m  ";
        }
        out += "\r\n";
    }
    return out;
}

// Cyrillic text in box-drawing frames, as dialogs and tables draw them.
std::string cyrillic_boxes(size_t bytes) {
    std::mt19937 rng(3);
    static const char* words[] = {"привет", "файл", "каталог", "соединение", "ключ", "сервер", "строка"};
    std::string out;
    while (out.size() < bytes) {
        out += "│ ";
        for (int k = 0; k < 8; ++k) {
            out += words[rng() % 7];
            out += ' ';
        }
        out += "│ ─── ┼ ─── ┤\r\n";
    }
    return out;
}

void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decomposed text (accents as combining marks, as in Vietnamese or file names
// from some systems), after a stretch of 70,000 distinct letter + mark pairs
// that fills the table of combined characters while they stay in the
// scroll-back: the marks that follow must not each pay a pass over every cell.
std::string combining_marks(size_t bytes) {
    std::mt19937 rng(5);
    std::string out;
    for (char32_t i = 0; i < 70000; ++i) {
        put_utf8(out, 0x4E00 + i % 20000);
        put_utf8(out, 0x300 + i / 20000);
        if (i % 80 == 79) out += "\r\n";
    }
    static const char32_t marks[] = {0x300, 0x301, 0x303, 0x309, 0x323, 0x302, 0x306, 0x31B};
    while (out.size() < bytes) {
        for (int w = 0; w < 12; ++w) {
            for (int i = 2 + int(rng() % 6); i > 0; --i) {
                out += char('a' + rng() % 26);
                if (rng() % 3 == 0) put_utf8(out, marks[rng() % 8]);
                if (rng() % 9 == 0) put_utf8(out, marks[rng() % 8]);
            }
            out += ' ';
        }
        out += "\r\n";
    }
    return out;
}

// --- The two terminals ----------------------------------------------------------

struct VTermPeer {
    VTerm* vt;
    VTermScreen* screen;
    // Its scroll-back: what sb_pushline hands over is copied into a ring.
    std::vector<std::vector<VTermScreenCell>> lines;
    size_t next = 0;

    VTermPeer() : vt(vterm_new(kRows, kCols)), lines(Terminal::kScrollbackLines) {
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        static VTermScreenCallbacks cb{};
        cb.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
            auto* self = static_cast<VTermPeer*>(user);
            auto& line = self->lines[self->next++ % self->lines.size()];
            line.assign(cells, cells + cols);
            return 1;
        };
        vterm_screen_set_callbacks(screen, &cb, this);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
    }
    ~VTermPeer() { vterm_free(vt); }
    void feed(std::string_view s) {
        vterm_input_write(vt, s.data(), s.size());
        vterm_screen_flush_damage(screen);
    }
};

// CPU time of this thread: the machine is shared, wall time would measure the neighbours.
double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

template <class Feed>
double megabytes_per_second(const std::string& corpus, Feed feed) {
    constexpr size_t kChunk = 64 * 1024;  // about what one read from the network brings
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        double t0 = cpu_seconds();
        for (size_t at = 0; at < corpus.size(); at += kChunk) {
            feed(std::string_view(corpus).substr(at, kChunk));
        }
        best = std::max(best, corpus.size() / 1e6 / (cpu_seconds() - t0));
    }
    return best;
}

long rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    struct Corpus {
        const char* name;
        std::string bytes;
    };
    const Corpus corpora[] = {
        {"plain ASCII", plain_ascii(mb << 20)},
        {"SGR-heavy (ls -l --color)", sgr_heavy(mb << 20)},
        {"Cyrillic and box drawing", cyrillic_boxes(mb << 20)},
        {"combining marks", combining_marks(mb << 20)},
        {"coloured words (e2e_bench)", varnolt::bench::coloured_text(mb << 20, "\r\n")},
    };
    const std::string fill = plain_ascii(size_t(Terminal::kScrollbackLines + kRows) * 200);

    std::printf("feed throughput (CPU time) at %d x %d, scroll-back full, %zu MB per corpus, best of 3\n", kCols, kRows,
                mb);
    std::printf("%-28s %12s %12s %8s %10s\n", "corpus", "ours MB/s", "libvterm", "ratio", "/ ASCII");
    double ascii = 0;
    const char* only = argc > 2 ? argv[2] : nullptr;
    for (const Corpus& c : corpora) {
        if (only && !std::strstr(c.name, only)) continue;
        Terminal ours(kCols, kRows);
        ours.feed(fill);
        double a = megabytes_per_second(c.bytes, [&](std::string_view s) { ours.feed(s); });
        if (ascii == 0) ascii = a;
        VTermPeer peer;
        peer.feed(fill);
        // libvterm is much slower: a sixteenth of the corpus is enough for a rate.
        std::string part = c.bytes.substr(0, c.bytes.size() / 16);
        double b = megabytes_per_second(part, [&](std::string_view s) { peer.feed(s); });
        std::printf("%-28s %12.1f %12.1f %7.1fx %9.2fx\n", c.name, a, b, a / b, a / ascii);
    }

    long before = rss_kib();
    {
        Terminal t(kCols, kRows);
        std::string full;
        std::mt19937 rng(4);
        for (int i = 0; i < Terminal::kScrollbackLines + kRows; ++i) {
            for (int k = 0; k < kCols; ++k) full += char('!' + rng() % 90);  // every cell written, lines wrap
        }
        t.feed(full);
        long after = rss_kib();
        const double cells = double(t.history_size() + kRows) * kCols;
        std::printf(
            "\nmemory at %d columns, %d lines of scroll-back: %.1f MB held by the grid (%.1f bytes a cell), %.1f MB "
            "process growth\n",
            kCols, t.history_size(), t.memory_bytes() / 1e6, t.memory_bytes() / cells, (after - before) / 1024.0);
    }

    // A whole search of a full scroll-back of Cyrillic and Latin text, case
    // folded, as the search bar does it for a new query (best of 5).
    {
        Terminal t(kCols, kRows);
        t.feed(cyrillic_boxes(size_t(Terminal::kScrollbackLines + kRows) * 110));
        t.feed(sgr_heavy(size_t(Terminal::kScrollbackLines) * 60));
        std::printf("\nsearch of %d lines x %d columns (CPU time, best of 5):\n", t.history_size() + kRows, kCols);
        const struct {
            const char* label;
            std::u32string text;
        } queries[] = {{"СЕРВЕР", U"СЕРВЕР"}, {"user", U"user"}, {"zzzz", U"zzzz"}};
        for (const auto& [label, q] : queries) {
            double best = 1e9;
            std::size_t found = 0;
            for (int round = 0; round < 5; ++round) {
                varnolt::term::Search s;
                const double t0 = cpu_seconds();
                s.set_query(q, false);
                s.update(t);
                best = std::min(best, cpu_seconds() - t0);
                found = s.matches().size();
            }
            std::printf("  %-10s %8.2f ms  %zu matches\n", label, best * 1e3, found);
        }
    }
    return 0;
}
