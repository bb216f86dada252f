// Binding call arguments to a method's one parameter, by position or by keyword.
//
// Every method of the class takes at most one parameter. A failure raises TypeError whose message
// begins "SelfPlayGame.<method>()", as Python's own functions word it.
#pragma once

#include <Python.h>

namespace quelmora::binding {

struct Parameter {
    const char* method;  // "apply", or "__new__" for the constructor
    const char* name;
    bool required;
};

// Fast-call arguments. On success *value is the bound argument (borrowed) or null when an
// optional parameter was not given; on failure returns false with TypeError set.
bool bind_fastcall(const Parameter& parameter, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** value);

// The same for a classic argument tuple and keyword dictionary (the constructor).
bool bind_tuple(const Parameter& parameter, PyObject* args, PyObject* kwargs, PyObject** value);

}  // namespace quelmora::binding
