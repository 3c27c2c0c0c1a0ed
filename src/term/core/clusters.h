// Characters with combining marks ("e" + U+0301), shared by both screens and
// the scroll-back. A cell holding one keeps the cluster's index instead of a
// code point (Cell::kCluster).
//
// The table is bounded. When it is full, a sweep over every cell drops the
// clusters no cell holds any more and renumbers the rest. A host can keep the
// table full with clusters that stay in the scroll-back, so sweeps are
// rationed: one may run only after the output since the last one paid for it
// (a few cells visited per byte), or when the scroll-back was just cleared.
// In between, marks that need a new cluster are dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "term/core/cell.h"

namespace varnolt::term {

class Grid;

class ClusterTable {
public:
    // Distinct clusters kept at once; a host could otherwise invent a new one
    // per cell forever.
    static constexpr size_t kMaxClusters = 1 << 16;
    // Code points in one cluster (the base and its marks); further marks are dropped.
    static constexpr size_t kMaxLength = 16;
    // Cells a sweep may visit per byte of output since the last sweep.
    static constexpr size_t kSweepCellsPerByte = 8;
    static constexpr uint32_t kNone = UINT32_MAX;

    // The text of a cell with Cell::kCluster set (empty for a stale index).
    std::u32string_view text(uint32_t index) const {
        return index < clusters_.size() ? std::u32string_view(clusters_[index]) : std::u32string_view();
    }

    // The index of the cluster `cell` holds (a plain character or a cluster)
    // with `mark` appended, or kNone when the table has no room for it.
    // `screens` are swept when the table is full and a sweep is due.
    uint32_t extend(const Cell& cell, char32_t mark, Grid* const (&screens)[2]);

    // Output seen since the last sweep (rations sweeps).
    void note_output(size_t bytes) { output_since_sweep_ += bytes; }
    // The scroll-back or the screens were emptied: a sweep may run at once.
    void allow_sweep() { sweep_allowed_ = true; }

    size_t size() const { return clusters_.size(); }
    uint64_t sweeps() const { return sweeps_; }

private:
    uint32_t intern(std::u32string&& text, Grid* const (&screens)[2]);
    // The table is full and the output since the last sweep paid for one.
    bool sweep_due(Grid* const (&screens)[2]) const;
    void sweep(Grid* const (&screens)[2]);
    // The index's slot for `text`: the one holding it, or the empty one
    // where it would go.
    uint32_t& slot(std::u32string_view text);
    void rebuild_index(size_t slots);

    // Recent (cell code, mark) -> cluster lookups: text with marks repeats
    // the same few, and the hash map is slow next to a cell write.
    // A miss is remembered too (`to` kNone: no room, or too many marks),
    // until the next sweep: a host that keeps the table full must not make
    // every dropped mark pay a look-up.
    struct CacheEntry {
        uint32_t from = UINT32_MAX;  // the cell's code bits (with kCluster)
        char32_t mark = 0;
        uint32_t to = 0;
    };
    static constexpr int kCacheBits = 12;  // a few thousand combinations: letters, marks, marks on marks
    static constexpr size_t kCacheSize = size_t{1} << kCacheBits;

    // Open addressing over clusters_: slots hold index + 1 (0 = empty), at
    // most half of them used. A sweep rebuilds it without allocating, where
    // a node-based map would free and allocate every cluster again.
    static constexpr size_t kMinSlots = 64;
    std::vector<std::u32string> clusters_;
    std::vector<uint32_t> index_;
    // Made on the first mark: most sessions never see one.
    std::unique_ptr<std::array<CacheEntry, kCacheSize>> cache_;
    size_t output_since_sweep_ = 0;
    bool sweep_allowed_ = true;
    uint64_t sweeps_ = 0;
};

}  // namespace varnolt::term
