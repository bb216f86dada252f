// The Python object that carries a batch of games, shared by the files of the batch module.
#pragma once

#include <Python.h>

#include <vector>

#include "batch/game_batch.h"
#include "binding/batch_hold.h"

namespace quelmora::binding {

class StepArguments;

struct BatchObject {
    PyObject_HEAD
    batch::GameBatch* batch;
    BatchGuard* guard;  // the borrow guard, as for a single game, kept safe across fork()
    StepArguments* pending;  // the buffers of a step_async until its wait(), or null
};

inline BatchObject* as_batch(PyObject* self) { return reinterpret_cast<BatchObject*>(self); }

// The most games a batch holds.
inline constexpr Py_ssize_t kMaxGames = Py_ssize_t{1} << 24;

// A new batch object of `type` holding `games` on `threads` threads (checked), or null with an
// exception set.
PyObject* new_batch_object(PyTypeObject* type, std::vector<SelfPlayGame> games, int threads);

}  // namespace quelmora::binding
