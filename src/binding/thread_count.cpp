/*
 * Validates thread counts, leaving a Python exception set whenever one is refused.
 */
#include "binding/thread_count.h"

namespace quelmora::binding {

bool check_threads(long threads) {
    if (threads >= 1 && threads <= kMaxThreads) return true;
    PyErr_Format(PyExc_ValueError, "threads must be from 1 to %d, got %ld", kMaxThreads, threads);
    return false;
}

std::optional<int> threads_value(PyObject* value) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the attribute 'threads'");
        return std::nullopt;
    }
    // A bool passes as a subclass of int, so True means one thread.
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "threads must be an int, got '%s'", Py_TYPE(value)->tp_name);
        return std::nullopt;
    }
    const long threads = PyLong_AsLong(value);
    // -1 is also PyLong_AsLong's error value; an int too large for long keeps its OverflowError.
    if ((threads == -1 && PyErr_Occurred()) || !check_threads(threads)) return std::nullopt;
    return int(threads);
}

}  // namespace quelmora::binding
