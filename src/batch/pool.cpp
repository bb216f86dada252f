#include "batch/pool.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "core/assert.h"

namespace quelmora::batch {
namespace {

// Each part is claimed in about this many chunks. Fine: small enough to even out, large enough
// that claiming costs nothing next to playing; a call ends with its last chunk, so the chunk is
// what the other threads may wait at the end: with 8 chunks, random playouts on 15 threads made
// some 8% fewer plies a second. Coarse: on a machine busy with other programs, where workers of
// 15 threads often start late and over half of a step's games went to other threads than their
// own, compact steps made some 20% more plies a second with 4 chunks than with 16, and 1 or 2
// chunks no more than 4.
constexpr std::size_t kFineChunks = 16;
constexpr std::size_t kCoarseChunks = 4;
// A part's `next` holds the run's number above this many bits of game index.
constexpr int kIndexBits = 40;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
// Run numbers wrap within the bits left above the index.
constexpr std::uint32_t kRunMask = (std::uint32_t{1} << (64 - kIndexBits)) - 1;
// How long a waiting thread spins before it sleeps: longer than the gaps between the calls of
// one self-play step, far shorter than a network's forward pass.
constexpr auto kSpinTime = std::chrono::microseconds(100);

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Tells the processor that this thread spins, so that it saves power and leaves the core's
// resources to a sibling; elsewhere the loop just reads again.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::uint32_t* futex_word(std::atomic<std::uint32_t>& value) { return reinterpret_cast<std::uint32_t*>(&value); }

}  // namespace

std::uint32_t WorkerPool::Signal::wait_for_change(std::uint32_t old, bool yield) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    do {
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t now = value.load(std::memory_order_acquire);
            if (now != old) return now;
            spin_pause();
        }
        // On a machine with more runnable threads than cores, let them run: one of them may be
        // a worker of this pool that is still busy with its chunk.
        if (yield) sched_yield();
    } while (std::chrono::steady_clock::now() < deadline);
    for (;;) {
        // Counted before the value is read again: a change made after that read sees the sleeper
        // and wakes it; one made before it is seen here, or by the futex itself.
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        std::uint32_t now = value.load(std::memory_order_seq_cst);
        if (now == old) syscall(SYS_futex, futex_word(value), FUTEX_WAIT_PRIVATE, old, nullptr, nullptr, 0);
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

void WorkerPool::Signal::set(std::uint32_t now) {
    value.store(now, std::memory_order_seq_cst);
    wake();
}

void WorkerPool::Signal::add(std::uint32_t amount) {
    value.fetch_add(amount, std::memory_order_seq_cst);
    wake();
}

void WorkerPool::Signal::wake() {
    if (sleepers.load(std::memory_order_seq_cst) > 0)
        syscall(SYS_futex, futex_word(value), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

WorkerPool::WorkerPool(int threads) : parts_(std::size_t(threads)) {
    workers_.reserve(std::size_t(threads - 1));
    try {
        for (int w = 1; w < threads; ++w) workers_.emplace_back([this, w] { work(w); });
    } catch (...) {
        stop();
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

int WorkerPool::threads_for(std::size_t items, int most, std::size_t per_part) {
    return int(std::min<std::size_t>(std::size_t(most), std::max<std::size_t>(1, items / per_part)));
}

void WorkerPool::stop() {
    if (workers_.empty()) return;
    {
        std::lock_guard lock(turn_);
        stopping_.store(true, std::memory_order_relaxed);
        run_.add(1);
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void WorkerPool::run_task(std::size_t n, std::size_t per_part, Sharing sharing, RangeTask task) {
    const int parts = threads_for(n, threads(), per_part);
    if (parts == 1) {
        task(0, n);
        return;
    }
    std::lock_guard lock(turn_);
    const std::uint32_t run = (run_.value.load(std::memory_order_relaxed) + 1) & kRunMask;
    task_.store(&task, std::memory_order_relaxed);
    part_count_.store(parts, std::memory_order_relaxed);
    const std::size_t chunks = sharing == Sharing::Coarse ? kCoarseChunks : kFineChunks;
    chunk_.store(std::max<std::size_t>(1, n / (std::size_t(parts) * chunks)), std::memory_order_relaxed);
    done_.value.store(0, std::memory_order_relaxed);
    // A part's next is given this run's number before its end changes, and drain() reads them the
    // other way round: a worker still in drain() for the last run, which has found nothing to
    // claim, may see this run's end, but then sees this run's number too, and claims nothing. With
    // the old number beside the new end, it would claim games past the last run's end of the part,
    // which this run plays too, and count them twice.
    for (int p = 0; p < parts; ++p) {
        const std::uint64_t begin = n * std::size_t(p) / std::size_t(parts);
        parts_[std::size_t(p)].next.store(std::uint64_t(run) << kIndexBits | begin, std::memory_order_relaxed);
        parts_[std::size_t(p)].end.store(n * std::size_t(p + 1) / std::size_t(parts), std::memory_order_release);
    }
    run_.set(run);
    drain(0, run, task);
    for (std::uint32_t done = done_.value.load(std::memory_order_acquire); done != n;) {
        QUELMORA_ASSERT(done < n);  // more would be a game played twice
        // Not yielding: on a busy machine a yield can cost the core for longer than a call, and
        // no thread of the pool works again until this one calls again.
        done = done_.wait_for_change(done, false);
    }
}

void WorkerPool::drain(int thread, std::uint32_t run, const RangeTask& task) {
    const int parts = part_count_.load(std::memory_order_relaxed);
    const std::uint64_t chunk = chunk_.load(std::memory_order_relaxed);
    std::size_t finished = 0;
    for (int k = 0; k < parts; ++k) {
        Part& part = parts_[std::size_t((thread + k) % parts)];
        const std::uint64_t end = part.end.load(std::memory_order_acquire);  // before next: see run_task
        std::uint64_t next = part.next.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t begin = next & kIndexMask;
            if (next >> kIndexBits != run || begin >= end) break;
            const std::uint64_t stop = std::min(begin + chunk, end);
            if (!part.next.compare_exchange_weak(next, (next & ~kIndexMask) | stop, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                continue;
            task(begin, stop);
            finished += stop - begin;
            next = part.next.load(std::memory_order_relaxed);
        }
    }
    if (finished) done_.add(std::uint32_t(finished));
}

void WorkerPool::work(int worker) {
    std::uint32_t seen = 0;
    for (;;) {
        seen = run_.wait_for_change(seen, true);
        if (stopping_.load(std::memory_order_relaxed)) return;
        // A run that has already ended leaves nothing to claim, whatever task is read here.
        const RangeTask* task = task_.load(std::memory_order_relaxed);
        drain(worker, seen, *task);
    }
}

}  // namespace quelmora::batch
