// A fixed set of worker threads that split a range of games between them.
//
// The calling thread takes the first part itself, so a pool of one thread starts no thread at
// all. Workers that have just finished spin for a moment before they sleep: a self-play loop
// calls again within microseconds, and waking a sleeping thread costs more than the work of a
// few games.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quelmora::batch {

// A callable `f(begin, end)` borrowed for the length of one run; nothing is allocated for it.
class RangeTask {
public:
    template <typename F>
    explicit RangeTask(F& f)
        : object_(&f), call_([](void* o, std::size_t begin, std::size_t end) { (*static_cast<F*>(o))(begin, end); }) {}

    void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

private:
    void* object_;
    void (*call_)(void*, std::size_t, std::size_t);
};

class WorkerPool {
public:
    // Starts threads - 1 workers (threads >= 1). Throws std::system_error when a thread cannot start.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return int(workers_.size()) + 1; }

    // Runs f(begin, end) over contiguous parts of [0, n), one part per thread, and returns when
    // all are done. Callers from several threads take turns. f must not throw.
    template <typename F>
    void run(std::size_t n, F&& f) {
        run_task(n, RangeTask(f));
    }

private:
    void run_task(std::size_t n, RangeTask task);
    void work(int worker);
    void stop();
    std::pair<std::size_t, std::size_t> part(int index) const;

    std::vector<std::thread> workers_;
    std::mutex turn_;  // one run at a time
    // Bumped to hand every worker the next run (or the order to stop); workers wait for a change.
    std::atomic<std::uint64_t> generation_{0};
    // Workers that have not yet finished the current run.
    std::atomic<int> pending_{0};
    // The current run: written before generation_ moves on, read by workers after they see it.
    const RangeTask* task_ = nullptr;
    std::size_t size_ = 0;
    int parts_ = 0;
    bool stopping_ = false;
};

}  // namespace quelmora::batch
