// The methods of GameBatch, for the class's tables in the module file; batch_bytes.h has the
// methods of saving and reading.
//
// Every method runs the same steps: parse the arguments, take the batch's hold (exclusive for
// the calls that change games or threads, shared for the others) by held(), check the buffers,
// then run the batch operation with the interpreter lock released. While it is released no
// Python object is touched: the buffers stay exported, so their memory cannot move, and the hold
// refuses a step, a reset or a change of threads from another Python thread instead of letting
// it race.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// Construction (batch_object.cpp): GameBatch(size=1, threads=1), from_fens, from_games.
PyObject* batch_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
void batch_dealloc(PyObject* self);
PyObject* from_fens(PyObject* cls, PyObject* args, PyObject* kwargs);
PyObject* from_games(PyObject* cls, PyObject* args, PyObject* kwargs);

// The games and the threads (batch_object.cpp): len(), game(index), the property `threads`.
Py_ssize_t batch_length(PyObject* self);
PyObject* game_at(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* get_threads(PyObject* self, void*);
int set_threads(PyObject* self, PyObject* value, void*);

// Outputs into the caller's arrays (batch_writes.cpp).
PyObject* write_observations(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_compact(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_legal_mask(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_legal_actions(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_turns(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_terminal(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* write_values(PyObject* self, PyObject* args, PyObject* kwargs);

// Changing the games (batch_steps.cpp).
PyObject* step(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* step_index(PyObject* self, PyObject* args, PyObject* kwargs);
// step run on the batch's own background thread; wait() ends it and raises what step would have.
PyObject* step_async(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* wait_step(PyObject* self, PyObject*);
PyObject* reset(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* random_playouts(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace quelmora::binding
