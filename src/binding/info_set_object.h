// The Python object that carries the positions one side considers possible (batch/info_set.h),
// and its methods, for the class's tables in the module file.
//
// The calls run the steps of every wrapper: parse the arguments, take the set's hold (exclusive
// for update and for a change of threads, shared for every read), convert and check the values,
// then work with the interpreter lock released, taking it back between pieces of a few
// milliseconds to let a Ctrl-C through, which leaves the set as it was.
#pragma once

#include <Python.h>

#include "batch/info_set.h"
#include "binding/borrow.h"

namespace quelmora::binding {

struct InfoSetObject {
    PyObject_HEAD
    batch::InfoSet* set;
    int threads;
    BorrowFlag borrow_flag;
};

inline InfoSetObject* as_info_set(PyObject* self) { return reinterpret_cast<InfoSetObject*>(self); }

inline Hold<Shared> hold_of(InfoSetObject& object, Shared) { return Hold<Shared>(object.borrow_flag); }
inline Hold<Exclusive> hold_of(InfoSetObject& object, Exclusive) { return Hold<Exclusive>(object.borrow_flag); }
inline InfoSetObject& contents_of(InfoSetObject& object) { return object; }

// InfoSet(white, start=None, *, max_size=1_000_000, seed=0, threads=1).
PyObject* info_set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
void info_set_dealloc(PyObject* self);
Py_ssize_t info_set_length(PyObject* self);

PyObject* info_set_update(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* info_set_sample(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* info_set_fens(PyObject* self, PyObject*);
PyObject* info_set_contains(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* info_set_marginals(PyObject* self, PyObject*);

PyObject* info_set_exact(PyObject* self, void*);
PyObject* info_set_max_size(PyObject* self, void*);
PyObject* info_set_white(PyObject* self, void*);
PyObject* info_set_tried(PyObject* self, void*);
PyObject* info_set_get_threads(PyObject* self, void*);
int info_set_set_threads(PyObject* self, PyObject* value, void*);

}  // namespace quelmora::binding
