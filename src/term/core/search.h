// Search in the screen and the scroll-back: every occurrence of a text, with
// or without case folding (full Unicode folding, so "ß" finds "SS" and "Я"
// finds "я"), found across soft-wrapped lines but never across a hard line
// end. Matches are kept by absolute line number (Terminal::
// first_absolute_line), so they stay on their text while output scrolls;
// update() rescans only what output may have changed since the last call:
// the rows that were on the screen then and everything after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/core/terminal.h"

namespace varnolt::term {

struct SearchMatch {
    // Absolute line and column of the first and of the last cell, inclusive.
    int64_t first_line = 0;
    int first_col = 0;
    int64_t last_line = 0;
    int last_col = 0;
    auto operator<=>(const SearchMatch&) const = default;
};

class Search {
public:
    // Code points of a query (longer ones are cut): after output, the rows
    // above the changed ones that a match may reach back into are rescanned.
    static constexpr std::size_t kMaxQuery = 256;
    // Matches kept; beyond this the oldest go. A one-letter query over a
    // full scroll-back would otherwise keep a million of them.
    static constexpr std::size_t kMaxMatches = 100000;

    // A new query; an empty one has no matches. The next update() scans all.
    void set_query(std::u32string_view text, bool match_case);
    const std::u32string& query() const { return query_; }
    bool match_case() const { return match_case_; }

    // Brings the matches up to date with `term`; cheap when nothing changed.
    void update(const Terminal& term);
    // Sorted, none overlapping.
    const std::vector<SearchMatch>& matches() const { return matches_; }
    // The matches that touch absolute lines first..last.
    std::span<const SearchMatch> matches_in(int64_t first, int64_t last) const;

    // The current match: an index into matches(), -1 when there is none.
    int current() const { return current_; }
    // Makes current the last match that starts at or above absolute line
    // `line` (searching up from there), else the first one.
    void select_from(int64_t line);
    // The next match down, the previous one up; both wrap around.
    void next();
    void previous();

    // The text folded as the search compares it (for tests and the query).
    static std::u32string fold(std::u32string_view text);

private:
    void scan(const Terminal& term, int64_t from_line);
    void keep_current(const SearchMatch& was);

    std::u32string query_;  // folded unless match_case_
    bool match_case_ = false;
    bool full_ = true;  // the next update scans everything
    uint64_t epoch_ = 0;
    uint64_t generation_ = 0;
    int64_t screen_top_ = 0;  // absolute line of the screen's top row at the last scan
    std::vector<SearchMatch> matches_;
    int current_ = -1;
    // Reused between scans.
    std::u32string text_;
    std::vector<uint32_t> owner_;  // per code point of text_: row offset << 16 | column
};

}  // namespace varnolt::term
