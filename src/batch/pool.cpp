#include "batch/pool.h"

#include <algorithm>

namespace quelmora::batch {
namespace {

// Fewer games than this per part cost more to hand out than to play.
constexpr std::size_t kMinGamesPerPart = 16;
// About 50 microseconds of pause instructions before a waiting thread sleeps.
constexpr int kSpins = 1 << 9;

inline void relax() { __builtin_ia32_pause(); }

// Waits until `value` is no longer `old`, spinning first; returns the new value.
template <typename T>
T wait_for_change(const std::atomic<T>& value, T old) {
    for (int i = 0; i < kSpins; ++i) {
        T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
        relax();
    }
    for (;;) {
        value.wait(old, std::memory_order_acquire);
        T now = value.load(std::memory_order_acquire);
        if (now != old) return now;
    }
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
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
        stopping_ = true;
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
    }
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

std::pair<std::size_t, std::size_t> WorkerPool::part(int index) const {
    return {size_ * std::size_t(index) / std::size_t(parts_), size_ * std::size_t(index + 1) / std::size_t(parts_)};
}

void WorkerPool::run_task(std::size_t n, RangeTask task) {
    const std::size_t useful = std::max<std::size_t>(1, n / kMinGamesPerPart);
    const int parts = int(std::min<std::size_t>(std::size_t(threads()), useful));
    if (parts == 1) {
        task(0, n);
        return;
    }
    std::lock_guard lock(turn_);
    task_ = &task;
    size_ = n;
    parts_ = parts;
    // Every worker answers every run, those without a part too, so that none can still be
    // reading this run's fields when the next run writes them.
    pending_.store(int(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    auto [begin, end] = part(0);
    task(begin, end);
    for (int left = pending_.load(std::memory_order_acquire); left != 0;)
        left = wait_for_change(pending_, left);
}

void WorkerPool::work(int worker) {
    std::uint64_t seen = 0;
    for (;;) {
        seen = wait_for_change(generation_, seen);
        if (stopping_) return;
        if (worker < parts_) {
            auto [begin, end] = part(worker);
            (*task_)(begin, end);
        }
        if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
}

}  // namespace quelmora::batch
