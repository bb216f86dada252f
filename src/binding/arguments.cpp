#include "binding/arguments.h"

namespace quelmora::binding {
namespace {

bool too_many_positional(const Parameter& p, Py_ssize_t given) {
    if (p.required)
        PyErr_Format(PyExc_TypeError, "SelfPlayGame.%s() takes 1 positional argument but %zd were given", p.method,
                     given);
    else
        PyErr_Format(PyExc_TypeError, "SelfPlayGame.%s() takes from 0 to 1 positional arguments but %zd were given",
                     p.method, given);
    return false;
}

// Matches one keyword against the parameter, filling *value. Returns false with TypeError set.
bool bind_keyword(const Parameter& p, PyObject* keyword, PyObject* argument, PyObject** value) {
    if (!PyUnicode_Check(keyword) || PyUnicode_CompareWithASCIIString(keyword, p.name) != 0) {
        PyErr_Format(PyExc_TypeError, "SelfPlayGame.%s() got an unexpected keyword argument '%S'", p.method, keyword);
        return false;
    }
    if (*value) {
        PyErr_Format(PyExc_TypeError, "SelfPlayGame.%s() got multiple values for argument '%s'", p.method, p.name);
        return false;
    }
    *value = argument;
    return true;
}

bool check_required(const Parameter& p, PyObject* value) {
    if (value || !p.required) return true;
    PyErr_Format(PyExc_TypeError, "SelfPlayGame.%s() missing 1 required positional argument: '%s'", p.method, p.name);
    return false;
}

}  // namespace

bool bind_fastcall(const Parameter& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** value) {
    if (nargs > 1) return too_many_positional(p, nargs);
    *value = nargs == 1 ? args[0] : nullptr;
    if (kwnames) {
        Py_ssize_t keywords = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < keywords; ++i)
            if (!bind_keyword(p, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], value)) return false;
    }
    return check_required(p, *value);
}

bool bind_tuple(const Parameter& p, PyObject* args, PyObject* kwargs, PyObject** value) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > 1) return too_many_positional(p, nargs);
    *value = nargs == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    if (kwargs) {
        Py_ssize_t position = 0;
        PyObject *keyword, *argument;
        while (PyDict_Next(kwargs, &position, &keyword, &argument))
            if (!bind_keyword(p, keyword, argument, value)) return false;
    }
    return check_required(p, *value);
}

}  // namespace quelmora::binding
