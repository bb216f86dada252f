// The Python object that carries a batch of games, shared by the files of the batch module.
#pragma once

#include <Python.h>

#include <vector>

#include "batch/game_batch.h"
#include "binding/batch_hold.h"
#include "binding/buffers.h"
#include "binding/held.h"
#include "binding/thread_count.h"

namespace quelmora::binding {

class StepArguments;

struct BatchObject {
    PyObject_HEAD
    batch::GameBatch* batch;
    BatchGuard* guard;  // the borrow guard, as for a single game, kept safe across fork()
    StepArguments* pending;  // the buffers of a step_async until its wait(), or null
};

inline BatchObject* as_batch(PyObject* self) { return reinterpret_cast<BatchObject*>(self); }

// The holds and the contents of a batch, for held() (held.h).
inline BatchHold hold_of(BatchObject& batch, Shared) { return BatchHold(*batch.guard, false); }
inline BatchHold hold_of(BatchObject& batch, Exclusive) { return BatchHold(*batch.guard, true); }
inline batch::GameBatch& contents_of(BatchObject& batch) { return *batch.batch; }

// The most games a batch holds.
inline constexpr Py_ssize_t kMaxGames = Py_ssize_t{1} << 24;

// A new batch object of `type` holding `games` on `threads` threads (checked), or null with an
// exception set.
PyObject* new_batch_object(PyTypeObject* type, std::vector<SelfPlayGame> games, int threads);

// The buffer `object` given as argument `name` of a call on the batch `self`: one row per game,
// of `width` x `depth` elements.
bool take_buffer(Buffer& buffer, PyObject* self, PyObject* object, const char* name, unsigned elements, bool writable,
                 int ndim, Py_ssize_t width = 0, Py_ssize_t depth = 0);

}  // namespace quelmora::binding
