// The shell's reports of its working folder: the forms shells send, fed
// whole and split at every byte, and the reports that must not count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/core/osc.h"
#include "term/core/terminal.h"

namespace varnolt::term {
namespace {

struct Case {
    const char* name;
    std::string input;
    std::string path;  // empty: no report
    std::string host;
};

// Each case is fed split into two pieces at a chosen byte, so the terminal has to carry a
// half-read report from one feed call into the next. Split 0 sends an empty piece first, and split
// equal to the size sends an empty piece last.
TEST(WorkingFolder, ReportsAreTakenSplitAnywhereAndHostileOnesDropped) {
    const std::vector<Case> cases = {
        {"OSC 7 with BEL", "\x1b]7;file://box/home/u/src\a", "/home/u/src", "box"},
        {"OSC 7 with ST", "\x1b]7;file://box/tmp\x1b\\", "/tmp", "box"},
        {"OSC 7 without host", "\x1b]7;file:///srv/data\a", "/srv/data", ""},
        {"OSC 7 percent-encoded", "\x1b]7;file://box/home/u/my%20dir/%D0%B4%D0%B0\a", "/home/u/my dir/да", "box"},
        {"OSC 7 scheme in capitals", "\x1b]7;FILE://box/x\a", "/x", "box"},
        {"OSC 633 P Cwd", "\x1b]633;P;Cwd=/home/u/a\\x3bb\\\\c\a", "/home/u/a;b\\c", ""},
        {"OSC 1337 CurrentDir", "\x1b]1337;CurrentDir=/var/log\a", "/var/log", ""},
        {"a control character decoded from %", "\x1b]7;file://box/tmp/%0Aevil\a", "", ""},
        {"a C1 control decoded from %", "\x1b]7;file://box/tmp/%C2%9Bx\a", "", ""},
        {"a broken escape", "\x1b]7;file://box/tmp/%4\a", "", ""},
        {"a relative path", "\x1b]633;P;Cwd=relative\a", "", ""},
        {"another scheme", "\x1b]7;http://box/tmp\a", "", ""},
        {"no path", "\x1b]7;file://box\a", "", ""},
        {"another OSC 633 report", "\x1b]633;E;ls\a", "", ""},
        {"longer than any path", "\x1b]7;file://box/" + std::string(kMaxWorkingFolder, 'a') + "\a", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs up to 64 bytes are tried at every split point. Longer ones, such as the case
        // built from kMaxWorkingFolder, step by 97 bytes so the loop stays short.
        for (size_t split = 0; split <= c.input.size(); split += c.input.size() > 64 ? 97 : 1) {
            // A fresh terminal for each split, so the serial seen below counts only this case's
            // single report.
            Terminal t(20, 4);
            t.feed(std::string_view(c.input).substr(0, split));
            t.feed(std::string_view(c.input).substr(split));
            EXPECT_EQ(t.working_folder().path, c.path) << "split at " << split;
            EXPECT_EQ(t.working_folder().host, c.host);
            // The serial counts accepted reports: 1 when the case expects a path and 0 when the
            // report is refused.
            EXPECT_EQ(t.working_folder().serial, c.path.empty() ? 0u : 1u);
        }
    }
}

TEST(WorkingFolder, EachReportCountsAndABadOneKeepsTheLastGoodOne) {
    Terminal t(20, 4);
    t.feed("\x1b]7;file://box/a\a");
    t.feed("\x1b]7;file://box/a\a");
    // Two identical reports both count, so the serial changes on every accepted report, even when
    // the path stays the same.
    EXPECT_EQ(t.working_folder().serial, 2u);
    // %00 decodes to a control byte, so this report is refused; the path and serial from the last
    // good report stay in place.
    t.feed("\x1b]7;file://box/b%00\a");
    EXPECT_EQ(t.working_folder().path, "/a");
    EXPECT_EQ(t.working_folder().serial, 2u);
    // Nothing of it reaches the screen.
    EXPECT_EQ(t.cursor().col, 0);
}

}  // namespace
}  // namespace varnolt::term
