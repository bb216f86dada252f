// Binding call arguments to a function's parameters, by position or by keyword, for every method
// and function of both modules that does not use the C API's own parser.
//
// A failure raises TypeError whose message begins "<function>()" ("SelfPlayGame.apply()" for a
// method of the game), worded as Python words its own functions' failures or as the C API's
// argument parser words them.
#pragma once

#include <Python.h>

namespace quelmora::binding {

enum class Wording {
    Python,  // "takes 1 positional argument but 2 were given", "missing 1 required positional argument: 'x'"
    ArgumentParser,  // "takes at most 2 positional arguments (3 given)", "missing required argument 'x' (pos 1)"
};

// A function's parameters, the first `required` of them required; any may be given by keyword.
struct Signature {
    const char* owner;  // the class of a method ("SelfPlayGame"), null for a module function
    const char* function;  // "apply", or "__new__" for a constructor
    const char* const* names;
    int count;
    int required;
    Wording wording;
    int positional = -1;  // how many may be given by position, the rest by keyword only; -1: all
};

// The one parameter of a method of SelfPlayGame, whose failures are worded as Python's.
struct Parameter {
    const char* method;
    const char* name;
    bool required;
};

// Fast-call arguments into values[0 .. count): each bound argument (borrowed), or null where an
// optional parameter was not given. On failure returns false with TypeError set.
bool bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** values);
bool bind_any_fastcall(const Parameter& parameter, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** value);
// The common call, one argument by position, bound where the method is compiled.
inline bool bind_fastcall(const Parameter& parameter, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          PyObject** value) {
    if (nargs == 1 && !kwnames) {
        *value = args[0];
        return true;
    }
    return bind_any_fastcall(parameter, args, nargs, kwnames, value);
}

// The same for a classic argument tuple and keyword dictionary (the constructor).
bool bind_tuple(const Parameter& parameter, PyObject* args, PyObject* kwargs, PyObject** value);

// The calling conventions of the method tables; a function of any of them enters a table as
// as_method<function>().
inline constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;
inline constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

template <auto Function>
constexpr PyCFunction as_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Function));
}

}  // namespace quelmora::binding
