#include "batch/pool.h"

#include <algorithm>
#include <chrono>

namespace quelmora::batch {
namespace {

// Fewer games than this per part cost more to hand out than to play.
constexpr std::size_t kMinGamesPerPart = 16;
// Each part is claimed in about this many chunks: small enough to even out, large enough that
// claiming costs nothing next to playing.
constexpr std::size_t kChunksPerPart = 8;
// A part's `next` holds the run's number above this many bits of game index.
constexpr int kIndexBits = 40;
constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kIndexBits) - 1;
// How long a waiting thread spins before it sleeps: longer than the gaps between the calls of
// one self-play step, far shorter than a network's forward pass.
constexpr auto kSpinTime = std::chrono::microseconds(100);

// Waits until `value` is no longer `old`, spinning first; returns the new value.
template <typename T>
T wait_for_change(const std::atomic<T>& value, T old) {
    const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
    do {
        for (int i = 0; i < 64; ++i) {
            T now = value.load(std::memory_order_acquire);
            if (now != old) return now;
            __builtin_ia32_pause();
        }
    } while (std::chrono::steady_clock::now() < deadline);
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

}  // namespace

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

void WorkerPool::stop() {
    if (workers_.empty()) return;
    {
        std::lock_guard lock(turn_);
        stopping_.store(true, std::memory_order_relaxed);
        run_.fetch_add(1, std::memory_order_release);
        run_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void WorkerPool::run_task(std::size_t n, RangeTask task) {
    const std::size_t useful = std::max<std::size_t>(1, n / kMinGamesPerPart);
    const int parts = int(std::min<std::size_t>(std::size_t(threads()), useful));
    if (parts == 1) {
        task(0, n);
        return;
    }
    std::lock_guard lock(turn_);
    const std::uint64_t run = (run_.load(std::memory_order_relaxed) + 1) & (~std::uint64_t{0} >> kIndexBits);
    task_.store(&task, std::memory_order_relaxed);
    part_count_.store(parts, std::memory_order_relaxed);
    chunk_.store(std::max<std::size_t>(1, n / (std::size_t(parts) * kChunksPerPart)), std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    for (int p = 0; p < parts; ++p) {
        const std::uint64_t begin = n * std::size_t(p) / std::size_t(parts);
        parts_[std::size_t(p)].end.store(n * std::size_t(p + 1) / std::size_t(parts), std::memory_order_relaxed);
        parts_[std::size_t(p)].next.store(run << kIndexBits | begin, std::memory_order_relaxed);
    }
    run_.store(run, std::memory_order_release);
    run_.notify_all();
    drain(0, run, task);
    for (std::size_t done = done_.load(std::memory_order_acquire); done != n;) done = wait_for_change(done_, done);
}

void WorkerPool::drain(int thread, std::uint64_t run, const RangeTask& task) {
    const int parts = part_count_.load(std::memory_order_relaxed);
    const std::uint64_t chunk = chunk_.load(std::memory_order_relaxed);
    std::size_t finished = 0;
    for (int k = 0; k < parts; ++k) {
        Part& part = parts_[std::size_t((thread + k) % parts)];
        const std::uint64_t end = part.end.load(std::memory_order_relaxed);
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
    if (finished) {
        done_.fetch_add(finished, std::memory_order_release);
        done_.notify_all();
    }
}

void WorkerPool::work(int worker) {
    std::uint64_t seen = 0;
    for (;;) {
        seen = wait_for_change(run_, seen);
        if (stopping_.load(std::memory_order_relaxed)) return;
        // A run that has already ended leaves nothing to claim, whatever task is read here.
        const RangeTask* task = task_.load(std::memory_order_relaxed);
        drain(worker, seen, *task);
    }
}

}  // namespace quelmora::batch
