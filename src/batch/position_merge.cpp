#include "batch/position_merge.h"

#include <algorithm>
#include <bit>

namespace quelmora::batch {

BucketMerge::Counts BucketMerge::count(const std::vector<PackedPosition>& run) {
    Counts counts{};
    for (const PackedPosition& p : run) ++counts[bucket_of(p)];
    return counts;
}

BucketMerge::BucketMerge(std::vector<std::vector<PackedPosition>>& runs, const std::vector<Counts>& counts)
    : runs_(runs), run_begin_(runs.size()) {
    std::size_t total = 0;
    for (unsigned b = 0; b < kBuckets; ++b) {
        bucket_begin_[b] = total;
        for (std::size_t r = 0; r < runs.size(); ++r) {
            run_begin_[r][b] = total;
            total += counts[r][b];
        }
    }
    bucket_begin_[kBuckets] = total;
    // Left uninitialised: the scatter writes every element.
    all_.reset(new PackedPosition[total]);
}

void BucketMerge::scatter(std::size_t r) {
    auto next = run_begin_[r];
    for (const PackedPosition& p : runs_[r]) all_[next[bucket_of(p)]++] = p;
    std::vector<PackedPosition>().swap(runs_[r]);
}

// Duplicates are found in a hash table (no position packs to all zeros, the table's empty slot):
// successors repeat many times over, and sorting every copy cost several times more.
void BucketMerge::keep_unique(unsigned b) {
    PackedPosition *first = all_.get() + bucket_begin_[b], *last = all_.get() + bucket_begin_[b + 1];
    const std::size_t n = std::size_t(last - first);
    if (n < 2) {
        kept_[b] = n;
        return;
    }
    const std::size_t mask = std::bit_ceil(2 * n) - 1;
    std::vector<PackedPosition> table(mask + 1);
    const PackedPosition empty{};
    PackedPosition* out = first;
    for (const PackedPosition* p = first; p != last; ++p) {
        std::size_t slot = std::size_t(hash_of(*p)) & mask;
        while (table[slot] != empty && table[slot] != *p) slot = (slot + 1) & mask;
        if (table[slot] == empty) {
            table[slot] = *p;
            *out++ = *p;  // never ahead of p: safe in place
        }
    }
    std::sort(first, out);
    kept_[b] = std::size_t(out - first);
}

std::vector<PackedPosition> BucketMerge::result() const {
    std::size_t size = 0;
    for (std::size_t k : kept_) size += k;
    std::vector<PackedPosition> merged;
    merged.reserve(size);
    for (unsigned b = 0; b < kBuckets; ++b)
        merged.insert(merged.end(), all_.get() + bucket_begin_[b], all_.get() + bucket_begin_[b] + kept_[b]);
    return merged;
}

}  // namespace quelmora::batch
