// GameBatch.to_bytes, GameBatch.from_bytes and pickling, on the format of batch/serialize.h.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// to_bytes($self): the games as bytes.
PyObject* batch_to_bytes(PyObject* self, PyObject* unused);

// from_bytes($cls, data, threads=1): a batch of the games that `data` holds (any bytes-like
// object); damaged data raises ValueError naming what is wrong.
PyObject* batch_from_bytes(PyObject* cls, PyObject* args, PyObject* kwargs);

// __reduce__($self): (cls.from_bytes, (bytes, threads)), so that pickle and copy work.
PyObject* batch_reduce(PyObject* self, PyObject* unused);

}  // namespace quelmora::binding
