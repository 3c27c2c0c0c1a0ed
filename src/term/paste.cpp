/*
 * Pasted text goes through filter_paste first. paste_needs_confirmation then decides whether it is
 * held, and wrap_paste frames the bytes for the host. count_paste_lines and paste_preview feed the
 * confirmation prompt, and strip_controls cleans shorter notices. Both filters decode UTF-8 and
 * re-encode each kept code point with append_utf8.
 */
#include "term/paste.h"

#include "base/text.h"
#include "term/utf8.h"

namespace varnolt::term {

namespace {

bool is_c1_or_del(char32_t c) { return c >= 0x7F && c <= 0x9F; }

template <class Keep>
std::string filter(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    utf8::for_each(text, [&](char32_t c) {
        if (keep(c)) append_utf8(out, c);
    });
    return out;
}

}  // namespace

std::string filter_paste(std::string_view text) {
    return filter(text, [](char32_t c) {
        // Below U+0020 only TAB, LF and CR survive, so ESC is dropped here.
        if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
        return !is_c1_or_del(c);
    });
}

std::string strip_controls(std::string_view text) {
    // Unlike filter_paste, TAB, LF and CR are dropped too.
    return filter(text, [](char32_t c) { return c >= 0x20 && !is_c1_or_del(c); });
}

bool paste_needs_confirmation(std::string_view filtered, bool bracketed) {
    std::string_view examined = filtered;
    if (bracketed) {
        while (!examined.empty() && (examined.back() == '\n' || examined.back() == '\r')) examined.remove_suffix(1);
    }
    return examined.find_first_of("\r\n") != std::string_view::npos;
}

std::size_t count_paste_lines(std::string_view text) {
    std::size_t breaks = 0;
    for (char c : text) breaks += c == '\n';
    const bool final_break = !text.empty() && text.back() == '\n';
    // Example: "a\nb\n" has 2 breaks and a final one, giving 2 lines; "" gives 1 and "\n" gives 1.
    const std::size_t lines = breaks + 1 - (final_break ? 1 : 0);
    return lines == 0 ? 1 : lines;
}

std::string wrap_paste(std::string_view filtered, bool bracketed) {
    if (!bracketed) return std::string(filtered);
    std::string out;
    // 12 is the length of the two 6-byte markers.
    out.reserve(filtered.size() + 12);
    out += "\x1b[200~";
    out += filtered;
    out += "\x1b[201~";
    return out;
}

std::vector<std::string> paste_preview(std::string_view text) {
    std::vector<std::string> lines;
    while (lines.size() < kPreviewLines) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string cut;
        std::size_t chars = 0;
        bool truncated = false;
        utf8::for_each(line, [&](char32_t c) {
            // Past the limit, the rest of the line is still walked but only flagged.
            if (chars == kPreviewLineChars) {
                truncated = true;
                return;
            }
            ++chars;
            append_utf8(cut, c);
        });
        if (truncated) cut += "…";
        lines.push_back(std::move(cut));
        // A final LF ends the loop without an empty extra line, so "\n" and "" each give one empty
        // line.
        if (lf == std::string_view::npos || lf + 1 == text.size()) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace varnolt::term
