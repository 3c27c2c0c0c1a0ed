#include "term/core/search.h"

#include <utf8proc.h>

#include <algorithm>

namespace varnolt::term {

namespace {

// The case folding of each BMP character, built on first use (a few
// milliseconds): one code point, or 0 where the folding is longer ("ß" to
// "ss"), which then asks utf8proc each time.
const char32_t* bmp_folds() {
    static const std::vector<char32_t> table = [] {
        std::vector<char32_t> t(0x10000);
        for (char32_t c = 0; c < 0x10000; ++c) {
            utf8proc_int32_t out[4];
            int boundary = 0;
            const utf8proc_ssize_t n =
                utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), out, 4, UTF8PROC_CASEFOLD, &boundary);
            t[c] = n == 1 ? static_cast<char32_t>(out[0]) : n <= 0 ? c : 0;
        }
        return t;
    }();
    return table.data();
}

// Appends `c` folded; returns how many code points that took.
std::size_t append_folded(std::u32string& out, char32_t c, const char32_t* folds) {
    if (c < 0x10000 && folds[c] != 0) {
        out.push_back(folds[c]);
        return 1;
    }
    utf8proc_int32_t buf[8];
    int boundary = 0;
    const utf8proc_ssize_t n =
        utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), buf, 8, UTF8PROC_CASEFOLD, &boundary);
    if (n <= 0 || n > 8) {
        out.push_back(c);
        return 1;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) out.push_back(static_cast<char32_t>(buf[i]));
    return static_cast<std::size_t>(n);
}

bool before_line(const SearchMatch& m, int64_t line) { return m.first_line < line; }

}  // namespace

std::u32string Search::fold(std::u32string_view text) {
    const char32_t* folds = bmp_folds();
    std::u32string out;
    for (char32_t c : text) append_folded(out, c, folds);
    return out;
}

void Search::set_query(std::u32string_view text, bool match_case) {
    text = text.substr(0, kMaxQuery);
    match_case_ = match_case;
    query_ = match_case ? std::u32string(text) : fold(text);
    matches_.clear();
    current_ = -1;
    full_ = true;
}

std::span<const SearchMatch> Search::matches_in(int64_t first, int64_t last) const {
    // Matches do not overlap, so their ends are sorted as their starts are.
    const auto from = std::partition_point(matches_.begin(), matches_.end(),
                                           [&](const SearchMatch& m) { return m.last_line < first; });
    const auto to =
        std::partition_point(from, matches_.end(), [&](const SearchMatch& m) { return m.first_line <= last; });
    return {from, to};
}

void Search::select_from(int64_t line) {
    if (matches_.empty()) {
        current_ = -1;
        return;
    }
    const auto it = std::partition_point(matches_.begin(), matches_.end(),
                                         [&](const SearchMatch& m) { return m.first_line <= line; });
    current_ = it == matches_.begin() ? 0 : static_cast<int>(it - matches_.begin()) - 1;
}

void Search::next() {
    if (matches_.empty()) return;
    current_ = current_ < 0 || current_ + 1 >= static_cast<int>(matches_.size()) ? 0 : current_ + 1;
}

void Search::previous() {
    if (matches_.empty()) return;
    current_ = current_ <= 0 ? static_cast<int>(matches_.size()) - 1 : current_ - 1;
}

void Search::keep_current(const SearchMatch& was) {
    if (matches_.empty()) {
        current_ = -1;
        return;
    }
    // The same match if it is still there, else the one after where it was.
    const auto it = std::lower_bound(matches_.begin(), matches_.end(), was);
    current_ = static_cast<int>(std::min<std::ptrdiff_t>(it - matches_.begin(), std::ssize(matches_) - 1));
}

void Search::update(const Terminal& term) {
    if (query_.empty()) {
        matches_.clear();
        current_ = -1;
        return;
    }
    const bool had_current = current_ >= 0;
    const SearchMatch was = had_current ? matches_[current_] : SearchMatch{};
    const int64_t first = term.first_absolute_line();
    if (term.layout_epoch() != epoch_) full_ = true;
    if (full_) {
        matches_.clear();
    } else {
        // Lines that left the scroll-back take their matches along.
        matches_.erase(matches_.begin(),
                       std::partition_point(matches_.begin(), matches_.end(),
                                            [&](const SearchMatch& m) { return before_line(m, first); }));
    }
    if (full_ || term.generation() != generation_) {
        // Only the rows that were on the screen at the last scan can have
        // changed since (the scroll-back is written once, by scrolling).
        scan(term, full_ ? first : std::max(first, screen_top_));
        screen_top_ = first + term.history_size();
        epoch_ = term.layout_epoch();
        generation_ = term.generation();
        full_ = false;
    }
    if (matches_.size() > kMaxMatches)
        matches_.erase(matches_.begin(), matches_.begin() + std::ptrdiff_t(matches_.size() - kMaxMatches));
    if (had_current)
        keep_current(was);
    else if (current_ >= static_cast<int>(matches_.size()))
        current_ = -1;
}

void Search::scan(const Terminal& term, int64_t from_line) {
    const int cols = term.cols(), rows = term.rows();
    const int top = -term.history_size();
    const int64_t first = term.first_absolute_line();
    const auto absolute = [&](int grid_line) { return first + (grid_line - top); };
    int line = top + static_cast<int>(from_line - first);
    // Back to the start of that line's paragraph, unless that is further
    // than a match can reach: text before it cannot have changed.
    const int reach = static_cast<int>(query_.size()) / std::max(1, cols) + 2;
    const int limit = std::max(top, line - reach);
    while (line > limit && term.line_wrapped(line - 1)) --line;
    matches_.erase(std::partition_point(matches_.begin(), matches_.end(),
                                        [&](const SearchMatch& m) { return before_line(m, absolute(line)); }),
                   matches_.end());

    const char32_t* folds = match_case_ ? nullptr : bmp_folds();
    const std::size_t m = query_.size();
    while (line < rows) {
        // One paragraph: a row and the rows it wraps into.
        text_.clear();
        owner_.clear();
        std::size_t text_end = 0;  // after the last written cell: blanks never written end no text
        int r = line;
        for (;;) {
            const std::span<const Cell> cells = term.line(r);
            const bool wraps = r + 1 < rows && term.line_wrapped(r);
            for (int c = 0; c < cols; ++c) {
                const Cell& cell = cells[c];
                if (cell.spacer()) continue;
                // The blank a wide character left when it wrapped is not text.
                if (c == cols - 1 && wraps && cell.empty() && term.line(r + 1)[0].wide()) continue;
                const uint32_t who = static_cast<uint32_t>(r - line) << 16 | static_cast<uint32_t>(c);
                std::size_t n = 0;
                if (cell.empty()) {
                    text_.push_back(U' ');
                    n = 1;
                } else if (cell.cluster()) {
                    for (char32_t cp : term.cluster(cell)) {
                        if (folds) {
                            n += append_folded(text_, cp, folds);
                        } else {
                            text_.push_back(cp);
                            ++n;
                        }
                    }
                } else if (folds) {
                    n = append_folded(text_, cell.ch(), folds);
                } else {
                    text_.push_back(cell.ch());
                    n = 1;
                }
                owner_.insert(owner_.end(), n, who);
                if (!cell.empty()) text_end = text_.size();
            }
            if (!wraps) break;
            ++r;
        }
        text_.resize(text_end);
        const int64_t base = absolute(line);
        // A cell can fold to more than one code point ("ß" to "ss"): a match
        // starting in the cell where the previous one ended would overlap it.
        bool found = false;
        uint32_t found_end = 0;
        for (std::size_t i = 0; i + m <= text_.size();) {
            if (text_[i] != query_[0] || !std::equal(query_.begin() + 1, query_.end(), text_.begin() + i + 1) ||
                (found && owner_[i] <= found_end)) {
                ++i;
                continue;
            }
            const uint32_t a = owner_[i], b = owner_[i + m - 1];
            found = true;
            found_end = b;
            const int last_row = line + static_cast<int>(b >> 16), last_col = static_cast<int>(b & 0xFFFF);
            const bool wide = term.line(last_row)[last_col].wide();
            matches_.push_back(
                {base + (a >> 16), static_cast<int>(a & 0xFFFF), base + (b >> 16), last_col + (wide ? 1 : 0)});
            i += m;
        }
        line = r + 1;
    }
}

}  // namespace varnolt::term
