#include "batch/position_merge.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <numeric>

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

// Duplicates are found in a hash table: successors repeat many times over, and sorting every
// copy cost several times more. The table holds the place of each distinct position among those
// kept, 4 bytes a slot, so that it stays in the cache: with slots of the positions themselves,
// 32 bytes each, the table of a bucket outgrew the cache, and an update of a set of 100,000
// cleared some 256 MB of tables.
PackedPosition* keep_distinct(PackedPosition* first, PackedPosition* last) {
    const std::size_t n = std::size_t(last - first);
    if (n < 2) return last;
    constexpr std::uint32_t kFree = ~std::uint32_t{0};
    const std::size_t mask = std::bit_ceil(2 * n) - 1;
    const std::unique_ptr<std::uint32_t[]> table(new std::uint32_t[mask + 1]);
    std::fill_n(table.get(), mask + 1, kFree);
    std::uint32_t kept = 0;
    for (const PackedPosition* p = first; p != last; ++p) {
        for (std::size_t slot = std::size_t(hash_of(*p)) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t k = table[slot];
            if (k == kFree) {
                table[slot] = kept;
                first[kept++] = *p;  // never ahead of p: safe in place
                break;
            }
            if (first[k] == *p) break;
        }
    }
    return first + kept;
}

void BucketMerge::keep_unique(unsigned b) {
    PackedPosition *first = all_.get() + bucket_begin_[b], *last = all_.get() + bucket_begin_[b + 1];
    PackedPosition* end = keep_distinct(first, last);
    std::sort(first, end);
    kept_[b] = std::size_t(end - first);
}

std::size_t BucketMerge::distinct() const { return std::accumulate(kept_.begin(), kept_.end(), std::size_t{0}); }

void BucketMerge::gather(unsigned b, PackedPosition* merged) const {
    const std::size_t at = std::accumulate(kept_.begin(), kept_.begin() + b, std::size_t{0});
    std::copy_n(all_.get() + bucket_begin_[b], kept_[b], merged + at);
}

}  // namespace quelmora::batch
