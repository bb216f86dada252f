// The successors of many positions gathered into one set without duplicates, by many threads at
// once: each bucket (packed_position.h) is a hash set of its own, which threads add to together
// without waiting for one another, and which one thread at a time makes larger when it is full.
//
// Duplicates are dropped as the successors arrive, not after all are stored: a successor is
// reached from some eight positions of a set on average, so that holding every copy until a
// merge would write and read again tens of megabytes at the pace of memory, where the distinct
// positions mostly fit in the cache. Adds share a bucket's lock: with a lock of its own for each
// add, every thread would wait for one that the system has descheduled while holding it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <shared_mutex>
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

// A block's successors sorted by bucket, with their hashes, so that each bucket's lock is taken
// once a block. Reused from block to block by one thread at a time.
class BucketedRun {
public:
    void clear() { found_.clear(); }
    void add(const PackedPosition& p) { found_.push_back(p); }
    // Sorts what was added by bucket. Throws std::bad_alloc.
    void sort();

    // After sort(): bucket b's positions and their hashes.
    const PackedPosition* positions(unsigned b) const { return sorted_.data() + begin_[b]; }
    const std::uint64_t* hashes(unsigned b) const { return hashes_.data() + begin_[b]; }
    std::size_t count(unsigned b) const { return begin_[b + 1] - begin_[b]; }

private:
    Positions found_, sorted_;
    std::vector<std::uint64_t, UninitialisedAllocator<std::uint64_t>> found_hashes_, hashes_;
    std::array<std::size_t, kBuckets + 1> begin_{};
};

class DistinctPositions {
public:
    // A set for about `expected` positions or more: its buckets start with room for their share.
    explicit DistinctPositions(std::size_t expected);

    // Adds run's positions, leaving out those already held. Runs may be added at once on several
    // threads. Throws std::bad_alloc, after which the set can only be dropped.
    void add(const BucketedRun& run);

    // Once every run is added: the number of distinct positions; then each bucket is sorted,
    // moved to its place in `merged` (which holds that many, bucket after bucket) and freed.
    // Buckets may be moved at once on several threads.
    std::size_t place();
    void move_to(unsigned b, PackedPosition* merged);

private:
    struct alignas(64) Bucket {
        // Shared by the threads that add, held alone by one that makes the bucket larger.
        std::shared_mutex lock;
        // 0 for a free slot, else the low half of the position's hash above its place in kept + 1:
        // most slots that a probe meets hold another position, told apart without reading it.
        // At most half of them are taken, one for each place of kept.
        std::unique_ptr<std::atomic<std::uint64_t>[]> slots;
        std::size_t mask = 0;
        std::unique_ptr<PackedPosition[]> kept;
        std::size_t room = 0;
        // The places of kept taken so far; past `room` once the bucket has turned a position away.
        std::atomic<std::size_t> claimed{0};
        // Places claimed for a position that another thread added first, left empty.
        std::atomic<std::size_t> holes{0};

        // False when the bucket is full and the position is not in it. With the lock shared.
        bool add(const PackedPosition& p, std::uint64_t hash);
        // Gives a bucket that has turned a position away twice its room, or first_room. With the
        // lock held alone.
        void grow(std::size_t first_room);
        std::size_t size() const { return std::min(claimed.load(std::memory_order_relaxed), room); }
    };

    std::size_t first_room_;
    std::unique_ptr<Bucket[]> buckets_{new Bucket[kBuckets]};
    std::array<std::size_t, kBuckets> begin_{};  // of each bucket in the merged set
};

}  // namespace quelmora::batch
