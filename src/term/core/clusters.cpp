#include "term/core/clusters.h"

#include "term/core/grid.h"

namespace varnolt::term {

namespace {
template <int Bits>
size_t cache_slot(uint32_t from, char32_t mark) {
    return uint32_t(from * 0x9E3779B1u ^ mark * 0x85EBCA77u) >> (32 - Bits);
}
}  // namespace

uint32_t ClusterTable::extend(const Cell& cell, char32_t mark, Grid* const (&screens)[2]) {
    const uint32_t from = cell.bits & (Cell::kCodeMask | Cell::kCluster);
    if (!cache_) cache_ = std::make_unique<std::array<CacheEntry, kCacheSize>>();
    CacheEntry& hit = (*cache_)[cache_slot<kCacheBits>(from, mark)];
    if (hit.from == from && hit.mark == mark) return hit.to;

    std::u32string text = cell.cluster() ? std::u32string(this->text(cell.ch())) : std::u32string(1, cell.ch());
    if (text.empty() || text.size() >= kMaxLength) return kNone;
    text.push_back(mark);
    const uint64_t sweeps_before = sweeps_;
    const uint32_t to = intern(std::move(text), screens);
    // After a sweep `from` may name another cluster: nothing to remember.
    if (to != kNone && sweeps_ == sweeps_before) hit = {from, mark, to};
    return to;
}

uint32_t ClusterTable::intern(std::u32string&& text, Grid* const (&screens)[2]) {
    if (auto it = index_.find(text); it != index_.end()) return it->second;
    if (clusters_.size() >= kMaxClusters) {
        size_t cells = 0;
        for (Grid* g : screens) cells += g->allocated_cells();
        if (!sweep_allowed_ && output_since_sweep_ < (cells + clusters_.size()) / kSweepCellsPerByte) return kNone;
        sweep(screens);
        if (clusters_.size() >= kMaxClusters) return kNone;
    }
    const auto index = static_cast<uint32_t>(clusters_.size());
    index_.emplace(text, index);
    clusters_.push_back(std::move(text));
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
            c.bits = (c.bits & ~Cell::kCodeMask) | to;
        });
    }
    clusters_ = std::move(kept);
    index_.clear();
    for (uint32_t i = 0; i < clusters_.size(); ++i) index_.emplace(clusters_[i], i);
    cache_->fill(CacheEntry{});
    output_since_sweep_ = 0;
    sweep_allowed_ = false;
}

}  // namespace varnolt::term
