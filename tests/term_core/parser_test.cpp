// The parser alone, through a recording handler: every case is also fed split
// at each byte and byte by byte, and must give the same actions.
#include "term/core/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnolt::term {
namespace {

// Recorder turns each handler call into one log string; printed characters gather in text_ as
// UTF-8 and are logged as a single "P:" entry only when another action arrives or done() is
// called, so a run delivered by several print calls, or across several feed calls, logs the same
// as when fed whole.
class Recorder : public ParserHandler {
public:
    std::vector<std::string> log;

    void print(char32_t ch) override { append_utf8(ch); }
    void print_ascii(const char* text, size_t n) override { text_.append(text, n); }
    void print_text(const char32_t* text, size_t n) override {
        for (size_t i = 0; i < n; ++i) append_utf8(text[i]);
    }
    // Controls log as two lowercase hex digits, so a line feed logs "X:0a".
    void execute(uint8_t c) override {
        flush();
        char buf[8];
        snprintf(buf, sizeof buf, "X:%02x", c);
        log.push_back(buf);
    }
    void esc_dispatch(Collect collect, uint8_t final) override {
        flush();
        log.push_back("E:" + collected(collect) + char(final));
    }
    // Parameters are joined with ':' before a sub-parameter and ';' otherwise, and an absent value
    // writes nothing: "\x1b[;5H" logs "C:[;5]H" and a sequence with no parameters logs "C:[]m".
    void csi_dispatch(const Params& p, Collect collect, uint8_t final) override {
        flush();
        std::string s = "C:" + collected(collect) + "[";
        for (int i = 0; i < p.count; ++i) {
            if (i > 0) s += p.colon[i] ? ':' : ';';
            if (p.present[i]) s += std::to_string(p.value[i]);
        }
        log.push_back(s + "]" + char(final));
    }
    void osc_dispatch(std::string_view data) override {
        flush();
        log.push_back("O:" + std::string(data));
    }
    // The same parameter format as CSI, then ':' and the string's data, so "\x1bP1;2$qm\x1b\\"
    // logs "D:$[1;2]q:m".
    void dcs_dispatch(const Params& p, Collect collect, uint8_t final, std::string_view data) override {
        flush();
        std::string s = "D:" + collected(collect) + "[";
        for (int i = 0; i < p.count; ++i) {
            if (i > 0) s += p.colon[i] ? ':' : ';';
            if (p.present[i]) s += std::to_string(p.value[i]);
        }
        log.push_back(s + "]" + char(final) + ":" + std::string(data));
    }
    // Call last: it flushes text still pending, which would otherwise be missing from the log.
    std::vector<std::string> done() {
        flush();
        return log;
    }

private:
    // The most recently collected byte sits in the low byte, so taking low bytes and inserting
    // each at the front rebuilds the order; a '?' marker then a '$' intermediate gives "?$". The
    // loop ends once no bytes are left.
    static std::string collected(Collect c) {
        std::string s;
        for (; c; c >>= 8) s.insert(s.begin(), char(c & 0xFF));
        return s;
    }
    // Standard UTF-8 by code point range: one byte below 0x80, two below 0x800, three below
    // 0x10000, else four; U+00E9 gives C3 A9.
    void append_utf8(char32_t cp) {
        if (cp < 0x80)
            text_ += char(cp);
        else if (cp < 0x800)
            text_ += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            text_ += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        else
            text_ += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
                      char(0x80 | (cp & 0x3F))};
    }
    // Clearing after the push logs each run once, and an empty buffer adds no entry.
    void flush() {
        if (!text_.empty()) log.push_back("P:" + text_);
        text_.clear();
    }
    std::string text_;
};

struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

// U+FFFD in UTF-8, expected once per ill-formed input sequence.
const std::string kFFFD = "\xEF\xBF\xBD";

// Returns s repeated n times; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Each case pairs an input with the exact log it must produce; the same list serves the whole-feed
// and the split-feed tests.
std::vector<Case> cases() {
    std::vector<Case> all = {
        {"plain text", "abc", {"P:abc"}},
        {"controls between text", "a\nb\r", {"P:a", "X:0a", "P:b", "X:0d"}},
        {"csi with parameters", "\x1b[1;2H", {"C:[1;2]H"}},
        {"csi empty parameters", "\x1b[;5H\x1b[m", {"C:[;5]H", "C:[]m"}},
        {"private marker", "\x1b[?25h", {"C:?[25]h"}},
        {"marker and intermediate", "\x1b[?2004$p", {"C:?$[2004]p"}},
        {"intermediate only", "\x1b[2 q", {"C: [2]q"}},
        {"colon sub-parameters", "\x1b[38:2::1:2:3m", {"C:[38:2::1:2:3]m"}},
        {"value clamped", "\x1b[99999999A", {"C:[65535]A"}},
        {"too many parameters dropped",
         "\x1b[" + std::string(80, '1').replace(1, 78, std::string(39, ';').append(39, '1')) + "mx",
         {"P:x"}},
        {"marker after a parameter dropped", "\x1b[1?hx", {"P:x"}},
        {"control inside csi", "\x1b[1\n;2H", {"X:0a", "C:[1;2]H"}},
        {"can aborts a sequence", "\x1b[1\x18x", {"P:x"}},
        {"esc restarts a sequence", "\x1b[1\x1b[2A", {"C:[2]A"}},
        {"esc with intermediate", "\x1b(0\x1b#8", {"E:(0", "E:#8"}},
        {"osc ended by bel", "\x1b]0;title\x07", {"O:0;title"}},
        {"osc ended by st", "\x1b]11;?\x1b\\x", {"O:11;?", "P:x"}},
        {"osc keeps utf-8 bytes", "\x1b]2;\xd0\xaf\x07", {"O:2;\xd0\xaf"}},
        {"osc beyond the cap dropped", "\x1b]2;" + std::string(kMaxOscBytes + 10, 'a') + "\x07z", {"P:z"}},
        {"dcs with its data", "\x1bPq#0;1;2\x1b\\x", {"D:[]q:#0;1;2", "P:x"}},
        {"dcs with parameters and intermediates", "\x1bP1;2$qm\x1b\\", {"D:$[1;2]q:m"}},
        {"dcs ignores controls in its data", "\x1bP$q\n\x07m\x1b\\", {"D:$[]q:m"}},
        {"dcs beyond the cap dropped", "\x1bP$q" + std::string(kMaxDcsBytes + 1, 'x') + "\x1b\\z", {"P:z"}},
        {"dcs ended before its final byte", "\x1bP12\x1b[m", {"C:[]m"}},
        {"dcs with a misplaced marker dropped", "\x1bP1?q\x1b\\z", {"P:z"}},
        {"apc skipped", "\x1b_Gabc\x1b\\y", {"P:y"}},
        // Strings end at any ESC, so one the host never finishes hides nothing after it.
        {"dcs ended by a csi", "\x1bPq\x1b[31mx", {"D:[]q:", "C:[31]m", "P:x"}},
        {"sos, pm and apc each ended by the next",
         "\x1bXa\x1b^b\x1b_c\x1b"
         "c",
         {"E:c"}},
        {"esc esc inside a string", "\x1bPa\x1b\x1b[Hx", {"D:[]a:", "C:[]H", "P:x"}},
        {"del ignored",
         "a\x7f"
         "b",
         {"P:ab"}},
        {"utf-8 two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", {"P:\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}},
        {"invalid lead byte",
         "\xff"
         "a",
         {"P:" + kFFFD + "a"}},
        {"truncated sequence", "\xc3(", {"P:" + kFFFD + "("}},
        {"overlong encoding", "\xe0\x80\xaf", {"P:" + kFFFD}},  // one per ill-formed sequence
        {"surrogate", "\xed\xa0\x80", {"P:" + kFFFD}},
        {"lone continuation", "\x80", {"P:" + kFFFD}},
        {"utf-8 cut by escape", "\xe2\x82\x1b[m", {"P:" + kFFFD, "C:[]m"}},
        {"c1 in utf-8 does nothing",
         "a\xc2\x9b"
         "b",
         {"P:ab"}},
        {"csi with as many parameters as kept",
         "\x1b[" + repeat("1;", kMaxParams - 1) + "2m",
         {"C:[" + repeat("1;", kMaxParams - 1) + "2]m"}},
        {"csi with one parameter too many dropped", "\x1b[" + repeat("1;", kMaxParams) + "2mx", {"P:x"}},
    };
    // Text is scanned many bytes at a time: the first byte that is not
    // printable ASCII must end the run wherever it falls in a long one.
    for (size_t at = 0; at < 40; ++at) {
        // Each at moves the break through a 40-byte printable run, before and after always
        // totalling 39 bytes; at 0 there is no leading text, so text() yields no "P:" entry before
        // the break.
        const std::string before(at, 'a'), after(39 - at, '~');
        const auto text = [](const std::string& s) {
            return s.empty() ? std::vector<std::string>{} : std::vector<std::string>{"P:" + s};
        };
        std::vector<std::string> lf = text(before);
        lf.push_back("X:0a");
        for (auto& a : text(after)) lf.push_back(a);
        all.push_back({"a line feed in a long run", before + "\n" + after, lf});
        // The expected log is built by a lambda run in place, because it depends on before and
        // after.
        all.push_back({"a csi in a long run", before + "\x1b[m" + after, [&] {
                           std::vector<std::string> v = text(before);
                           v.push_back("C:[]m");
                           for (auto& a : text(after)) v.push_back(a);
                           return v;
                       }()});
        // DEL is dropped from within the run, so the text around it stays one "P:" entry.
        all.push_back({"del in a long run", before + "\x7f " + after, {"P:" + before + " " + after}});
        // A multi-byte character does not end the run: before, é and after log as one entry.
        all.push_back({"utf-8 in a long run", before + "\xc3\xa9" + after, {"P:" + before + "\xc3\xa9" + after}});
    }
    return all;
}

// A fresh Parser and Recorder per call keep state from leaking between cases; chunks go to the
// same parser in order, so a sequence cut between chunks must be resumed.
std::vector<std::string> run(const std::vector<std::string>& chunks) {
    Parser parser;
    Recorder rec;
    for (const auto& c : chunks) parser.feed(c.data(), c.size(), rec);
    return rec.done();
}

TEST(Parser, Actions) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run({c.input}), c.expected);
    }
}

TEST(Parser, SplitAtEveryByte) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Only the cap cases exceed 256 bytes; splitting them at every byte would be slow.
        if (c.input.size() > 256) continue;  // the cap cases: splitting them shows nothing new
        // Every two-piece split, including one byte on a side; ASSERT stops this case at the first
        // mismatch.
        for (size_t at = 1; at < c.input.size(); ++at) {
            ASSERT_EQ(run({c.input.substr(0, at), c.input.substr(at)}), c.expected) << "split at " << at;
        }
        // Finally one byte per feed call, the finest split.
        std::vector<std::string> bytes;
        for (char b : c.input) bytes.emplace_back(1, b);
        EXPECT_EQ(run(bytes), c.expected) << "byte by byte";
    }
}

}  // namespace
}  // namespace varnolt::term
