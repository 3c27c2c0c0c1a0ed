// Which characters the atlas bakes beyond its base set, and which ones are
// looked up in the installed fonts.
#include <algorithm>
#include <iterator>

#include "term/fonts.h"

namespace varnolt::term {

namespace {

// Scripts with thousands of characters come one by one; the rest by block.
bool asked_singly(char32_t c) {
    return c >= 0x10000 || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF);
}

constexpr char32_t kBlock = 128;

}  // namespace

void GlyphRequests::set_pixel_size(float px) {
    const double scale = px > 24 ? (24.0 * 24.0) / (double(px) * px) : 1.0;
    limit_ = static_cast<std::size_t>(kMaxGlyphs * scale);
}

bool GlyphRequests::asked(char32_t c) const {
    if (c < 0x10000) return asked_bmp_[c];
    return std::binary_search(asked_beyond_.begin(), asked_beyond_.end(), c);
}

bool GlyphRequests::add(char32_t c) {
    // ASCII is always baked: a font without it has nothing more to offer.
    if (c < 0x80 || c > 0x10FFFF) return false;
    if (!asked(c)) {
        if (count_ >= limit_) return false;
        if (c >= 0x10000) {
            asked_beyond_.insert(std::lower_bound(asked_beyond_.begin(), asked_beyond_.end(), c), c);
            insert(c, c);
        } else if (asked_singly(c)) {
            asked_bmp_[c] = true;
            insert(c, c);
        } else {
            const char32_t first = c / kBlock * kBlock, last = first + kBlock - 1;
            for (char32_t x = first; x <= last; ++x) asked_bmp_[x] = true;
            insert(first, last);
        }
        return true;
    }
    // Asked and not baked yet: the next build may bring it.
    if (pending_) return true;
    const auto it = std::lower_bound(looked_up_.begin(), looked_up_.end(), c);
    if (it != looked_up_.end() && *it == c) return false;
    if (count_ >= limit_) return false;
    looked_up_.insert(it, c);
    lookups_.push_back({c, false});
    ++count_;
    pending_ = true;
    return true;
}

void GlyphRequests::want_colour(char32_t c) {
    const auto it = std::lower_bound(colour_asked_.begin(), colour_asked_.end(), c);
    if ((it != colour_asked_.end() && *it == c) || count_ >= limit_) return;
    colour_asked_.insert(it, c);
    lookups_.push_back({c, true});
    ++count_;
    pending_ = true;
}

void GlyphRequests::insert(char32_t first, char32_t last) {
    count_ += last - first + 1;
    pending_ = true;
    ranges_changed_ = true;
    // Sorted and merged, so the atlas gets as few ranges as possible.
    auto it = std::lower_bound(ranges_.begin(), ranges_.end(), std::make_pair(first, last));
    it = ranges_.insert(it, {first, last});
    if (it != ranges_.begin() && std::prev(it)->second + 1 >= it->first) {
        std::prev(it)->second = std::max(std::prev(it)->second, it->second);
        it = std::prev(ranges_.erase(it));
    }
    while (std::next(it) != ranges_.end() && it->second + 1 >= std::next(it)->first) {
        it->second = std::max(it->second, std::next(it)->second);
        ranges_.erase(std::next(it));
    }
}

void GlyphRequests::clear() {
    const std::size_t limit = limit_;
    *this = GlyphRequests{};
    limit_ = limit;
}

}  // namespace varnolt::term
