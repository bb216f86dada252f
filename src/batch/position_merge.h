// Many runs of successors merged into one set without duplicates, a piece at a time on worker
// threads: each run is scattered by bucket (packed_position.h) into one array, then each bucket
// is rid of duplicates and sorted on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "batch/packed_position.h"

namespace quelmora::batch {

// Leaves the elements that a vector grows by uninitialised: arrays of millions of positions are
// filled at once by many threads, where clearing them first would be a pass on one thread.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Positions = std::vector<PackedPosition, UninitialisedAllocator<PackedPosition>>;

// Moves the distinct positions of [first, last) to its front, each in the order of its first
// copy, and returns their end. Fewer than 2^32 positions. Throws std::bad_alloc.
PackedPosition* keep_distinct(PackedPosition* first, PackedPosition* last);

class BucketMerge {
public:
    // The number of a run's positions in each bucket.
    using Counts = std::array<std::uint32_t, kBuckets>;
    static Counts count(const std::vector<PackedPosition>& run);

    // The merge of `runs` (each without duplicates), whose counts are `counts`; the runs must stay
    // in place until every one is scattered. Throws std::bad_alloc.
    BucketMerge(std::vector<std::vector<PackedPosition>>& runs, const std::vector<Counts>& counts);

    std::size_t runs() const { return runs_.size(); }
    // Moves run r into its buckets and frees it. Runs may be scattered at once on several threads.
    void scatter(std::size_t r);
    // Leaves the distinct positions of bucket b at its front, sorted. Buckets may be rid of
    // duplicates at once on several threads, once every run is scattered. Throws std::bad_alloc.
    void keep_unique(unsigned b);
    // Once every bucket is rid of duplicates: the number of distinct positions, and bucket b's
    // copied to their place in `merged`, which holds that many, bucket after bucket. Buckets may
    // be gathered at once on several threads.
    std::size_t distinct() const;
    void gather(unsigned b, PackedPosition* merged) const;

private:
    std::vector<std::vector<PackedPosition>>& runs_;
    std::array<std::size_t, kBuckets + 1> bucket_begin_;
    std::vector<std::array<std::size_t, kBuckets>> run_begin_;  // where run r's bucket b starts
    std::unique_ptr<PackedPosition[]> all_;
    std::array<std::size_t, kBuckets> kept_{};
};

}  // namespace quelmora::batch
