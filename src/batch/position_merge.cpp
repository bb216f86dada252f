#include "batch/position_merge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <new>
#include <memory>
#include <utility>

namespace quelmora::batch {
namespace {

template <typename F>
void run_on(WorkerPool* pool, std::size_t n, F&& f) {
    if (pool)
        pool->run(n, f);
    else
        f(std::size_t{0}, n);
}

// Moves the distinct positions of [first, last) to its front, sorted, and returns their number.
// Duplicates are found in a hash table (no position packs to all zeros, the table's empty slot):
// successors repeat many times over, and sorting every copy costs several times more.
std::size_t keep_unique(PackedPosition* first, PackedPosition* last) {
    const std::size_t n = std::size_t(last - first);
    if (n < 2) return n;
    const std::size_t mask = std::bit_ceil(2 * n) - 1;
    std::vector<PackedPosition> table(mask + 1);  // throws std::bad_alloc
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
    return std::size_t(out - first);
}

}  // namespace

std::vector<PackedPosition> merge_unique(std::vector<std::vector<PackedPosition>>& runs, WorkerPool* pool) {
    const std::size_t n_runs = runs.size();
    // Where each run's positions of each bucket go: counted, then turned into offsets.
    std::vector<std::array<std::size_t, kBuckets>> next(n_runs);
    run_on(pool, n_runs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            next[r].fill(0);
            for (const PackedPosition& p : runs[r]) ++next[r][bucket_of(p)];
        }
    });
    std::array<std::size_t, kBuckets + 1> bucket_begin;
    std::size_t total = 0;
    for (unsigned b = 0; b < kBuckets; ++b) {
        bucket_begin[b] = total;
        for (auto& offsets : next) total += std::exchange(offsets[b], total);
    }
    bucket_begin[kBuckets] = total;

    // Left uninitialised: every element is written by the scatter.
    std::unique_ptr<PackedPosition[]> all(new PackedPosition[total]);
    run_on(pool, n_runs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r)
            for (const PackedPosition& p : runs[r]) all[next[r][bucket_of(p)]++] = p;
    });
    runs.clear();

    std::array<std::size_t, kBuckets> kept;
    std::atomic<bool> out_of_memory{false};
    run_on(pool, kBuckets, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) {
            PackedPosition* first = all.get() + bucket_begin[b];
            try {
                kept[b] = keep_unique(first, all.get() + bucket_begin[b + 1]);
            } catch (const std::bad_alloc&) {
                out_of_memory.store(true, std::memory_order_relaxed);
            }
        }
    });
    if (out_of_memory.load()) throw std::bad_alloc();
    std::size_t size = 0;
    for (std::size_t k : kept) size += k;
    std::vector<PackedPosition> merged;
    merged.reserve(size);
    for (unsigned b = 0; b < kBuckets; ++b)
        merged.insert(merged.end(), all.get() + bucket_begin[b], all.get() + bucket_begin[b] + kept[b]);
    return merged;
}

}  // namespace quelmora::batch
