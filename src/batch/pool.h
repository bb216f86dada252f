// A fixed set of worker threads that split a range of games between them.
//
// The range is cut into one contiguous part per thread, the same on every call, so that a thread
// keeps finding its games and their output rows in its own cache. A thread that has finished its
// part takes chunks from the parts of others, so that a thread that was descheduled or woke
// late, or a part whose games run longer, does not hold up the call: a call returns as soon as
// every chunk is done, whichever threads did them. How finely a part is cut is the caller's
// choice (Sharing): each chunk taken from another thread's part is played out of the wrong cache,
// and its owner finds it missing from its own on the next call. The calling thread works too, so a pool
// of one thread starts no thread at all. Workers that have just finished spin for a moment, yielding
// to other runnable threads, before they sleep: a self-play loop calls again within microseconds,
// and waking a sleeping thread costs more than the work of a few games. The calling thread, waiting
// for the last chunks of its call, spins without yielding: every thread waits for it to return and
// call again.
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

    // Fewer games than this per part cost more to hand out than to play.
    static constexpr std::size_t kMinGamesPerPart = 16;

    // Coarse: items of about one cost whose data stay in their thread's cache from call to call
    // (the plies of a step), cut into a few chunks a part, so that a late thread loses only
    // large pieces of its part. Fine: items whose costs differ widely (whole random games), cut
    // into many, so that the last chunks even out.
    enum class Sharing { Coarse, Fine };

    // How many threads can share the work on `items` items: at most `most`, and no more than
    // one per `per_part` items, since a thread with fewer than that would sit idle.
    static int threads_for(std::size_t items, int most, std::size_t per_part = kMinGamesPerPart);

    // Runs f(begin, end) over disjoint ranges that together cover [0, n) (n < 2^32) and returns
    // when all are done, on as many threads as threads_for(n, threads(), per_part) gives: items
    // that each take far longer than a game's ply can be shared out fewer to a thread. Callers
    // from several threads take turns. f must not throw.
    template <typename F>
    void run(std::size_t n, F&& f, std::size_t per_part = kMinGamesPerPart, Sharing sharing = Sharing::Fine) {
        run_task(n, per_part, sharing, RangeTask(f));
    }

private:
    // The unclaimed games of one part. `next` packs the run's number (high bits) with the first
    // unclaimed game (low bits), so that a worker still looking at an earlier run claims nothing.
    struct alignas(64) Part {
        std::atomic<std::uint64_t> next{0};
        std::atomic<std::uint64_t> end{0};
    };

    // A 32-bit word that threads can sleep on until it changes (a Linux futex of this pool's
    // own: the waits of other pools never wake these threads).
    struct alignas(64) Signal {
        std::atomic<std::uint32_t> value{0};
        std::atomic<int> sleepers{0};

        // Waits until value is no longer `old`, spinning first (with `yield`, letting other
        // runnable threads have the core between spins); returns the new value.
        std::uint32_t wait_for_change(std::uint32_t old, bool yield);
        void set(std::uint32_t now);
        void add(std::uint32_t amount);

    private:
        void wake();
    };

    void run_task(std::size_t n, std::size_t per_part, Sharing sharing, RangeTask task);
    void work(int worker);
    // Claims and runs chunks of run `run` until every part is used up, own part first.
    void drain(int thread, std::uint32_t run, const RangeTask& task);
    void stop();

    std::vector<Part> parts_;  // one per thread
    std::vector<std::thread> workers_;
    std::mutex turn_;  // one run at a time
    // The number of the current run, bumped to wake the workers; they wait for it to change.
    Signal run_;
    std::atomic<const RangeTask*> task_{nullptr};
    std::atomic<std::size_t> chunk_{1};
    std::atomic<int> part_count_{1};
    // Games of the current run done so far; the run ends when all n are.
    Signal done_;
    std::atomic<bool> stopping_{false};
};

}  // namespace quelmora::batch
