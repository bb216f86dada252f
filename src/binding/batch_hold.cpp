#include "binding/batch_hold.h"

#include <pthread.h>

#include <mutex>
#include <new>
#include <string>

#include "binding/buffers.h"
#include "binding/step_outputs.h"

namespace quelmora::binding {
namespace {

constexpr std::uint64_t kExclusive = ~std::uint64_t{0};
// Held exclusively by a thread that the fork left behind: refused for good.
constexpr std::uint64_t kChangedAtFork = kExclusive - 1;

// Held by a step running in the background (hold_in_background).
constexpr std::uint64_t kInBackground = kExclusive - 2;

constexpr const char* kInBackgroundMessage = "a step_async is pending on this batch: call wait() first";
constexpr const char* kChangedAtForkMessage =
    "this batch was being changed when the process forked; its games may be half-stepped";

// The holds this thread has, the latest first. Holds are scoped, so they come and go as a stack.
thread_local BatchHold* holds_of_this_thread = nullptr;

}  // namespace

// Every live batch guard. The lock is taken across fork(), so that the child finds the list whole.
struct Registry {
    static std::mutex lock;
    static BatchGuard* first;

    static void install_fork_handlers() {
        static const bool installed = [] {
            if (pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) != 0) throw std::bad_alloc();
            return true;
        }();
        (void)installed;
    }

    // The name of a buffer of a step in the background that `buffer` overlaps, where either of
    // them is written; null when there is none.
    static const char* overlapped(const Buffer& buffer, bool written) {
        const char* met = nullptr;
        std::lock_guard held(lock);
        for (const BatchGuard* guard = first; guard && !met; guard = guard->next_) {
            if (!guard->background_step_) continue;
            guard->background_step_->each_buffer([&](const Buffer& other, const char* name, bool other_written) {
                if (!met && (written || other_written) && overlap(buffer, other)) met = name;
            });
        }
        return met;
    }

    static void before_fork() { lock.lock(); }
    static void after_fork_in_parent() { lock.unlock(); }
    static void after_fork_in_child() {
        for (BatchGuard* guard = first; guard; guard = guard->next_) guard->mend_after_fork();
        lock.unlock();
    }
};

std::mutex Registry::lock;
BatchGuard* Registry::first = nullptr;

namespace {

// How many guards keep the buffers of a step in the background: with none, which is the common
// case, a buffer is taken without the registry's lock.
std::atomic<int> steps_in_background{0};

// Notes `step` (or none) in a guard's `note` of its step in the background; with the registry locked.
void note_background_step(const StepArguments*& note, const StepArguments* step) {
    steps_in_background.fetch_add(int(step != nullptr) - int(note != nullptr), std::memory_order_release);
    note = step;
}

}  // namespace

BatchGuard::BatchGuard(batch::GameBatch* batch) : batch_(batch) {
    Registry::install_fork_handlers();
    std::lock_guard lock(Registry::lock);
    next_ = Registry::first;
    if (next_) next_->previous_ = this;
    Registry::first = this;
}

BatchGuard::~BatchGuard() {
    std::lock_guard lock(Registry::lock);
    note_background_step(background_step_, nullptr);
    (previous_ ? previous_->next_ : Registry::first) = next_;
    if (next_) next_->previous_ = previous_;
}

void BatchGuard::mend_after_fork() {
    std::uint64_t shared = 0;
    bool exclusive = false;
    for (const BatchHold* hold = holds_of_this_thread; hold; hold = hold->below_) {
        if (&hold->guard_ != this) continue;
        if (hold->exclusive_)
            exclusive = true;
        else
            ++shared;
    }
    const std::uint64_t flag = flag_.load(std::memory_order_relaxed);
    if (flag == kInBackground || (flag == kExclusive && !exclusive))
        flag_.store(kChangedAtFork, std::memory_order_relaxed);
    else if (flag != kExclusive && flag != kChangedAtFork)
        flag_.store(shared, std::memory_order_relaxed);
    batch_->forget_threads();
}

BatchHold::BatchHold(BatchGuard& guard, bool exclusive) : guard_(guard), exclusive_(exclusive) {
    std::uint64_t current = exclusive ? 0 : guard_.flag_.load(std::memory_order_relaxed);
    for (;;) {
        if (current == kChangedAtFork) {
            PyErr_SetString(PyExc_RuntimeError, kChangedAtForkMessage);
            return;
        }
        if (current == kInBackground) {
            PyErr_SetString(PyExc_RuntimeError, kInBackgroundMessage);
            return;
        }
        if (exclusive ? current != 0 : current == kExclusive) {
            PyErr_SetString(PyExc_RuntimeError, exclusive ? "Already borrowed" : "Already mutably borrowed");
            return;
        }
        if (guard_.flag_.compare_exchange_weak(current, exclusive ? kExclusive : current + 1,
                                               std::memory_order_acquire, std::memory_order_relaxed))
            break;
    }
    held_ = true;
    below_ = holds_of_this_thread;
    holds_of_this_thread = this;
}

bool BatchGuard::hold_in_background() {
    std::uint64_t current = 0;
    if (flag_.compare_exchange_strong(current, kInBackground, std::memory_order_acquire)) return true;
    PyErr_SetString(PyExc_RuntimeError, current == kChangedAtFork  ? kChangedAtForkMessage
                                        : current == kInBackground ? kInBackgroundMessage
                                                                   : "Already borrowed");
    return false;
}

void BatchGuard::keep_buffers_of(const StepArguments* step) {
    std::lock_guard lock(Registry::lock);
    note_background_step(background_step_, step);
}

void BatchGuard::release_from_background() {
    keep_buffers_of(nullptr);
    flag_.store(0, std::memory_order_release);
}

bool apart_from_background_steps(const Buffer& buffer, const char* name, bool written) {
    if (steps_in_background.load(std::memory_order_acquire) == 0) return true;
    const char* const met = Registry::overlapped(buffer, written);
    // Raised with the lock released: making the exception may run any Python code.
    if (met) refuse_overlap(name, (std::string(met) + " of a pending step_async").c_str());
    return !met;
}

BatchHold::~BatchHold() {
    if (!held_) return;
    holds_of_this_thread = below_;
    if (exclusive_)
        guard_.flag_.store(0, std::memory_order_release);
    else
        guard_.flag_.fetch_sub(1, std::memory_order_release);
}

}  // namespace quelmora::binding
