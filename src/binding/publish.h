// Python objects made once per process and then shared by every caller.
#pragma once

#include <Python.h>

#include <atomic>

namespace quelmora::binding {

// Publishes `made` (a new reference, or null with an exception set) in `slot` unless another
// thread published first: two threads may make the object at once (an interpreter without the
// global lock, a module executed outside the import lock), and all keep the first one published.
// Returns the kept object, borrowed from the slot, or null when `made` is null.
inline PyObject* publish_once(std::atomic<PyObject*>& slot, PyObject* made) {
    if (!made) return nullptr;
    PyObject* existing = nullptr;
    if (slot.compare_exchange_strong(existing, made, std::memory_order_acq_rel)) return made;
    Py_DECREF(made);
    return existing;
}

}  // namespace quelmora::binding
