#include "binding/batch_hold.h"

#include <pthread.h>

#include <mutex>
#include <new>
#include <string>

#include "binding/buffers.h"
#include "binding/step_arguments.h"

namespace quelmora::binding {
namespace {

// The holds this thread has, the latest first. Holds are scoped, so they come and go as a stack.
thread_local BatchHold* holds_of_this_thread = nullptr;

}  // namespace

// Every live batch guard. The lock is taken across fork(), so that the child finds the list whole.
struct Registry {
    static std::mutex lock;
    static BatchGuard* first;

    static void install_fork_handlers() {
        // If registration throws, the static stays uninitialised and the next guard tries again.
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
    const std::uint64_t flag = borrow_state(flag_);
    if (flag == BorrowState::kInBackground || (flag == BorrowState::kExclusive && !exclusive))
        set_borrow_state(flag_, BorrowState::kChangedAtFork);
    else if (flag < BorrowState::kFirst)
        set_borrow_state(flag_, shared);
    batch_->forget_threads();
}

BatchHold::BatchHold(BatchGuard& guard, bool exclusive) : guard_(guard), exclusive_(exclusive) {
    if (!take_hold(guard_.flag_, exclusive)) return;
    held_ = true;
    below_ = holds_of_this_thread;
    holds_of_this_thread = this;
}

bool BatchGuard::hold_in_background() { return take_hold(flag_, true, BorrowState::kInBackground); }

void BatchGuard::keep_buffers_of(const StepArguments* step) {
    std::lock_guard lock(Registry::lock);
    note_background_step(background_step_, step);
}

void BatchGuard::release_from_background() {
    keep_buffers_of(nullptr);
    end_hold(flag_, true);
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
    end_hold(guard_.flag_, exclusive_);
}

}  // namespace quelmora::binding
