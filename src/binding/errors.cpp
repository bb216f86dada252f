/*
 * Carries failures from C++ to Python and rewrites pending Python exceptions, replacing only those
 * that pending_error_is_ordinary or a TypeError match lets through.
 */
#include "binding/errors.h"

#include <new>
#include <system_error>

#include "binding/ref.h"

namespace quelmora::binding {

bool pending_error_is_ordinary() {
    return PyErr_ExceptionMatches(PyExc_Exception) && !PyErr_ExceptionMatches(PyExc_MemoryError);
}

std::nullptr_t raise_value_error(const char* message) {
    if (PyErr_Occurred() && !pending_error_is_ordinary()) return nullptr;
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

Ref take_exception() {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    // The traceback is fetched apart from the value, so it is attached here before its own
    // reference is dropped.
    if (value && traceback) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Ref(value);
#endif
}

void prefix_argument_error(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    // Taking the exception clears it, so str() runs with none pending; if str() fails, its own
    // exception is what stays.
    Ref error = take_exception();
    Ref reason(PyObject_Str(error.get()));
    if (!reason) return;
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, reason.get());
}

void raise_current_failure() {
    try {
        // Rethrows the exception in flight so that its type picks the handler. The two derived
        // types must precede std::exception, which would catch them too.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::system_error& e) {
        PyErr_Format(PyExc_RuntimeError, "cannot start threads: %s", e.what());
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
}

}  // namespace quelmora::binding
