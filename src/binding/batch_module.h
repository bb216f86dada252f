// The state of the module quelmora_batch: its classes, made anew by each execution of the module.
#pragma once

#include <Python.h>

namespace quelmora::binding {

struct BatchModuleState {
    PyObject* batch_class;
    PyObject* info_set_class;
};

inline BatchModuleState* batch_module_state(PyObject* module) {
    return static_cast<BatchModuleState*>(PyModule_GetState(module));
}

// The GameBatch class of the module that made the class of `self` (a class of the module, made by
// PyType_FromModuleAndSpec), or null with an exception set.
inline PyTypeObject* batch_class_beside(PyObject* self) {
    PyObject* module = PyType_GetModule(Py_TYPE(self));
    return module ? reinterpret_cast<PyTypeObject*>(batch_module_state(module)->batch_class) : nullptr;
}

}  // namespace quelmora::binding
