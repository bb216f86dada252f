// The borrow guard of a batch, as binding/borrow.h grants it for a game, made safe across fork().
//
// A fork copies the memory of the process but only the thread that forked. Holds that other
// threads had taken would stay taken in the child for good, and a call that was changing the
// batch would leave it half done. So every batch is registered, every hold is also recorded on a
// list of its own thread, and in the child, before fork() returns, each batch is mended: the
// shared holds of vanished threads are dropped (a batch that was only read is fully usable), an
// exclusive hold of a vanished thread marks the batch as changed at the fork (every later call
// is refused with RuntimeError instead of showing half-stepped games), and the holds of the
// forking thread itself stay, to be released as its call returns. The batch also forgets its
// worker threads, which do not exist in the child (GameBatch::forget_threads).
#pragma once

#include <Python.h>

#include "batch/game_batch.h"
#include "binding/borrow.h"

namespace quelmora::binding {

class Buffer;
class StepArguments;

class BatchGuard {
public:
    // Registers the guard of `batch`. Throws std::bad_alloc when the fork handlers cannot be installed.
    explicit BatchGuard(batch::GameBatch* batch);
    ~BatchGuard();
    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

    // An exclusive hold that outlives the call that takes it and belongs to no thread: a step
    // running in the background until wait(). Meanwhile every hold is refused with RuntimeError,
    // and a fork marks the batch as changed at the fork. Raises RuntimeError and returns false
    // on conflict, as BatchHold does.
    bool hold_in_background();
    // The buffers of the step in the background, once they are all taken (null: none): until the
    // hold is released, no buffer of any call may write their memory, nor read what the step writes.
    void keep_buffers_of(const StepArguments* step);
    void release_from_background();

private:
    friend class BatchHold;
    friend struct Registry;

    // In the child of a fork, from the forking thread while no other thread exists.
    void mend_after_fork();

    BorrowFlag flag_{0};
    batch::GameBatch* batch_;
    const StepArguments* background_step_ = nullptr;  // changed under the registry's lock
    BatchGuard* previous_ = nullptr;  // in the registry
    BatchGuard* next_ = nullptr;
};

// Whether `buffer`, taken as argument `name` of a call that writes it when `written`, is apart from
// the buffers of every step in the background that one of them writes; otherwise raises ValueError
// as two overlapping buffers of one call do (buffers.h): two pools would write the memory at once,
// or a call would read it half-written.
bool apart_from_background_steps(const Buffer& buffer, const char* name, bool written);

// A shared or exclusive hold on a batch, taken as for a game (borrow.h) and noted on its thread's
// list for a fork.
class BatchHold {
public:
    BatchHold(BatchGuard& guard, bool exclusive);
    ~BatchHold();
    BatchHold(const BatchHold&) = delete;
    BatchHold& operator=(const BatchHold&) = delete;
    explicit operator bool() const { return held_; }

private:
    friend class BatchGuard;

    BatchGuard& guard_;
    bool exclusive_;
    bool held_ = false;
    BatchHold* below_ = nullptr;  // the hold its thread took before this one
};

}  // namespace quelmora::binding
