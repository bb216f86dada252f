// quelmora_batch.expand_compact(rows, out): compact observation rows (learning/compact.h)
// expanded into the float32 observations they hold, on the calling thread; the method
// GameBatch.expand_compact(rows, out) does the same on the batch's worker threads.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// A module function (METH_FASTCALL | METH_KEYWORDS).
PyObject* expand_compact(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// A method of GameBatch (METH_FASTCALL | METH_KEYWORDS), under the batch's shared hold.
PyObject* batch_expand_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quelmora::binding
