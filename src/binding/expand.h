// quelmora_batch.expand_compact(rows, out): compact observation rows (learning/compact.h)
// expanded into the float32 observations they hold, on the calling thread.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// A module function (METH_FASTCALL | METH_KEYWORDS).
PyObject* expand_compact(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace quelmora::binding
