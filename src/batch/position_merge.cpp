/*
 * Gathers the positions found by many threads into one set without duplicates. Each run is first
 * grouped by bucket, so that adding it takes a bucket's lock for a whole stretch of positions.
 * Every bucket is a hash table of its own: threads adding to it share its lock and claim places
 * with atomics, and only growth holds the lock alone. Once every run is added, place() fixes where
 * each bucket goes, and move_to() then writes it there in order.
 */
#include "batch/position_merge.h"

#include <algorithm>
#include <bit>
#include <mutex>

namespace quelmora::batch {
namespace {

// Marks a place of a bucket claimed for a position that another thread added first: no
// position packs to it (it would have no king).
constexpr PackedPosition kHole{{~0ull, ~0ull, ~0ull, ~0ull}};

}  // namespace

// A counting sort by bucket: within a bucket the positions stay in the order they were found, and
// each hash, computed once, moves along with its position.
void BucketedRun::sort() {
    const std::size_t n = found_.size();
    found_hashes_.resize(n);
    sorted_.resize(n);
    hashes_.resize(n);
    std::array<std::size_t, kBuckets> next{};
    for (std::size_t i = 0; i < n; ++i) {
        found_hashes_[i] = hash_of(found_[i]);
        ++next[bucket_of_hash(found_hashes_[i])];
    }
    std::size_t at = 0;
    for (unsigned b = 0; b < kBuckets; ++b) {
        begin_[b] = at;
        // Turns a bucket's count into its first index: counts 3, 0, 2 become 0, 3, 3, and `at`
        // ends at 5.
        at += std::exchange(next[b], at);
    }
    begin_[kBuckets] = at;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = next[bucket_of_hash(found_hashes_[i])]++;
        sorted_[k] = found_[i];
        hashes_[k] = found_hashes_[i];
    }
}

void DistinctPositions::add(const BucketedRun& run) {
    for (unsigned b = 0; b < kBuckets; ++b) {
        const PackedPosition* positions = run.positions(b);
        const std::uint64_t* hashes = run.hashes(b);
        Bucket& bucket = buckets_[b];
        for (std::size_t i = 0, n = run.count(b); i < n;) {
            {
                std::shared_lock adding(bucket.lock);
                // The slots that the positions look at first, most of them last written by
                // other threads: asked for all at once, their latencies overlap.
                for (std::size_t k = i; k < n && bucket.room != 0; ++k)
                    __builtin_prefetch(&bucket.slots[hashes[k] & bucket.mask]);
                while (i < n && bucket.add(positions[i], hashes[i])) ++i;
            }
            // Position i found no room: after the growth the loop tries the same one again.
            if (i < n) {
                std::unique_lock growing(bucket.lock);
                bucket.grow(first_room_);
            }
        }
    }
}

// Returns false only for want of room, and then leaves `claimed` above `room`, which tells grow()
// that it is needed. A duplicate counts as added. Probing ends because at least half of the slots
// stay empty.
bool DistinctPositions::Bucket::add(const PackedPosition& p, std::uint64_t hash) {
    constexpr std::uint64_t kLow = 0xFFFF'FFFFull;
    if (room == 0) {
        claimed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A slot holds the hash's low 32 bits above the place plus one, so that 0 means empty: place 4
    // under a hash ending in 89ABCDEF is stored as 0x89ABCDEF00000005.
    const std::uint64_t tag = hash << 32;
    std::size_t place = room;  // in kept, claimed once the position is found missing
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        std::uint64_t s = slots[slot].load(std::memory_order_acquire);
        while (s == 0) {
            if (place == room) {
                place = claimed.fetch_add(1, std::memory_order_relaxed);
                if (place >= room) return false;
                kept[place] = p;
            }
            // Published once written; on failure s is what another thread published there.
            if (slots[slot].compare_exchange_weak(s, tag | (place + 1), std::memory_order_release,
                                                  std::memory_order_acquire))
                return true;
        }
        if ((s & ~kLow) == tag && kept[(s & kLow) - 1] == p) {
            // Another thread published it first: the place claimed is left a hole.
            if (place != room) {
                kept[place] = kHole;
                holes.fetch_add(1, std::memory_order_relaxed);
            }
            return true;
        }
    }
}

// Needs the lock held alone. Several threads may fail on one full bucket: at room 64 the first
// makes it 128 and puts `claimed` back to 64, so the next returns at once.
void DistinctPositions::Bucket::grow(std::size_t first_room) {
    if (claimed.load(std::memory_order_relaxed) <= room) return;  // another thread has
    const std::size_t larger = room == 0 ? first_room : 2 * room;
    const std::size_t count = std::bit_ceil(2 * larger);
    std::unique_ptr<std::atomic<std::uint64_t>[]> more_slots(new std::atomic<std::uint64_t>[count]);
    std::unique_ptr<PackedPosition[]> more_kept(new PackedPosition[larger]);
    std::copy_n(kept.get(), room, more_kept.get());
    for (std::size_t i = 0; i <= mask && room != 0; ++i) {
        const std::uint64_t s = slots[i].load(std::memory_order_relaxed);
        if (s == 0) continue;
        // The tag holds the hash bits that choose a slot, so no position is hashed again; the
        // entries are already distinct, so none are compared.
        std::size_t slot = (s >> 32) & (count - 1);
        while (more_slots[slot].load(std::memory_order_relaxed) != 0) slot = (slot + 1) & (count - 1);
        more_slots[slot].store(s, std::memory_order_relaxed);
    }
    // Takes back the claims that failed past the old room, so it must come before `room` changes.
    claimed.store(room, std::memory_order_relaxed);
    room = larger;
    mask = count - 1;
    slots = std::move(more_slots);
    kept = std::move(more_kept);
}

// For 1,000,000 expected positions, 3906 a bucket, a bucket's first growth makes 4096 places.
DistinctPositions::DistinctPositions(std::size_t expected)
    : first_room_(std::max<std::size_t>(64, std::bit_ceil(expected / kBuckets))) {}

// Returns the total without holes, which is the length `merged` needs.
std::size_t DistinctPositions::place() {
    std::size_t at = 0;
    for (unsigned b = 0; b < kBuckets; ++b) {
        begin_[b] = at;
        at += buckets_[b].size() - buckets_[b].holes.load(std::memory_order_relaxed);
    }
    return at;
}

// Buckets fill disjoint ranges. Sorting removes any trace of which thread added first.
void DistinctPositions::move_to(unsigned b, PackedPosition* merged) {
    Bucket& bucket = buckets_[b];
    bucket.slots.reset();
    PackedPosition* first = bucket.kept.get();
    PackedPosition* last = std::remove(first, first + bucket.size(), kHole);
    std::sort(first, last);
    std::copy(first, last, merged + begin_[b]);
    bucket.kept.reset();
    bucket.room = 0;
}

}  // namespace quelmora::batch
