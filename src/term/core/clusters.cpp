/*
 * Interns combining-character clusters so that a cell can hold a small index instead of text.
 * extend is the entry point. It checks a direct-mapped cache keyed by the cell's code bits and the
 * mark, and otherwise builds the extended text and hands it to intern. intern looks the text up in
 * an open-addressed index over clusters_. When the table is at kMaxClusters, intern asks sweep_due
 * whether a sweep may run. A sweep rewrites the cluster indices in every cell of both grids,
 * rebuilds the index and empties the cache, so indices and cached results from before it no longer
 * hold.
 */
#include "term/core/clusters.h"

#include "term/core/grid.h"

namespace varnolt::term {

namespace {
template <int Bits>
size_t cache_slot(uint32_t from, char32_t mark) {
    // Multiplies each key by an odd constant, mixes them and keeps the top Bits bits, so the slot
    // is below 2^Bits; with kCacheBits 12 the shift is 20, giving 0..4095.
    return uint32_t(from * 0x9E3779B1u ^ mark * 0x85EBCA77u) >> (32 - Bits);
}

size_t text_hash(std::u32string_view text) {
    uint64_t h = 0x9E3779B97F4A7C15u;
    for (char32_t c : text) h = (h ^ c) * 0xFF51AFD7ED558CCDu;
    return size_t(h ^ (h >> 29));
}
}  // namespace

uint32_t ClusterTable::extend(const Cell& cell, char32_t mark, Grid* const (&screens)[2]) {
    // Keeping the kCluster flag with the code gives a plain 'e' (code 101) and cluster index 101
    // different keys.
    const uint32_t from = cell.bits & (Cell::kCodeMask | Cell::kCluster);
    if (!cache_) cache_ = std::make_unique<std::array<CacheEntry, kCacheSize>>();
    CacheEntry& hit = (*cache_)[cache_slot<kCacheBits>(from, mark)];
    // A remembered miss stands until a sweep may make room.
    if (hit.from == from && hit.mark == mark && (hit.to != kNone || !sweep_due(screens))) return hit.to;

    std::u32string text = cell.cluster() ? std::u32string(this->text(cell.ch())) : std::u32string(1, cell.ch());
    // An empty text means a stale index; at kMaxLength code points the mark would not fit, so the
    // miss is cached.
    if (text.empty() || text.size() >= kMaxLength) {
        hit = {from, mark, kNone};
        return kNone;
    }
    text.push_back(mark);
    const uint64_t sweeps_before = sweeps_;
    const uint32_t to = intern(std::move(text), screens);
    // After a sweep `from` may name another cluster: nothing to remember.
    if (sweeps_ == sweeps_before) hit = {from, mark, to};
    return to;
}

uint32_t& ClusterTable::slot(std::u32string_view text) {
    const size_t mask = index_.size() - 1;
    // The mask needs a power-of-two slot count (64, then doubled); the probe ends because at most
    // half the slots are used.
    for (size_t i = text_hash(text) & mask;; i = (i + 1) & mask) {
        uint32_t& s = index_[i];
        if (s == 0 || clusters_[s - 1] == text) return s;
    }
}

void ClusterTable::rebuild_index(size_t slots) {
    index_.assign(slots, 0);
    for (uint32_t i = 0; i < clusters_.size(); ++i) slot(clusters_[i]) = i + 1;
}

bool ClusterTable::sweep_due(Grid* const (&screens)[2]) const {
    if (clusters_.size() < kMaxClusters) return false;
    if (sweep_allowed_) return true;
    size_t cells = 0;
    for (Grid* g : screens) cells += g->allocated_cells();
    // For example, two grids with 100000 allocated cells each and 65536 clusters need (265536)/8 =
    // 33192 bytes of output.
    return output_since_sweep_ >= (cells + clusters_.size()) / kSweepCellsPerByte;
}

uint32_t ClusterTable::intern(std::u32string&& text, Grid* const (&screens)[2]) {
    if (index_.empty()) index_.assign(kMinSlots, 0);
    if (const uint32_t s = slot(text)) return s - 1;
    if (clusters_.size() >= kMaxClusters) {
        if (!sweep_due(screens)) return kNone;
        sweep(screens);
        if (clusters_.size() >= kMaxClusters) return kNone;
    }
    const auto index = static_cast<uint32_t>(clusters_.size());
    clusters_.push_back(std::move(text));
    // Doubling when more than half the slots would be used: the 33rd cluster in 64 slots gives 66
    // > 64, so 128 slots.
    if (clusters_.size() * 2 > index_.size())
        rebuild_index(index_.size() * 2);
    else
        slot(clusters_.back()) = index + 1;
    return index;
}

// Keeps the clusters some cell still holds, renumbered in order of first use.
void ClusterTable::sweep(Grid* const (&screens)[2]) {
    ++sweeps_;
    std::vector<uint32_t> remap(clusters_.size(), kNone);
    std::vector<std::u32string> kept;
    for (Grid* g : screens) {
        g->for_each_cell([&](Cell& c) {
            if (!c.cluster()) return;
            const uint32_t old = c.ch();
            if (old >= remap.size()) {  // cannot happen; keep the cell harmless
                c.bits &= ~(Cell::kCodeMask | Cell::kCluster);
                return;
            }
            uint32_t& to = remap[old];
            if (to == kNone) {
                to = static_cast<uint32_t>(kept.size());
                kept.push_back(std::move(clusters_[old]));
            }
            // Keeps kCluster and every other bit, replacing only the code with the new index.
            c.bits = (c.bits & ~Cell::kCodeMask) | to;
        });
    }
    clusters_ = std::move(kept);
    // The same slot count is kept: fewer clusters still fit in half of it.
    rebuild_index(index_.size());
    // Cached indices from before the sweep are stale; cache_ exists here because extend makes it
    // before intern can sweep.
    cache_->fill(CacheEntry{});
    output_since_sweep_ = 0;
    sweep_allowed_ = false;
}

}  // namespace varnolt::term
