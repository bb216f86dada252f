#include "binding/convert.h"

#include <cstring>

#include "binding/errors.h"
#include "core/fen.h"

namespace quelmora::binding {
namespace {

// Whether `type` is numpy's boolean scalar, or nothing when reading its module raised an
// exception that must pass through (a metaclass may run any code for `__module__`).
std::optional<bool> is_numpy_bool(PyTypeObject* type) {
    Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    if (!module) {
        if (!pending_error_is_ordinary()) return std::nullopt;
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) return false;
    const char* dot = std::strrchr(type->tp_name, '.');
    const char* name = dot ? dot + 1 : type->tp_name;
    return std::strcmp(name, "bool_") == 0 || std::strcmp(name, "bool") == 0;
}

std::optional<bool> to_bool(PyObject* object) {
    if (PyBool_Check(object)) return object == Py_True;
    PyTypeObject* type = Py_TYPE(object);
    const auto numpy_bool = is_numpy_bool(type);
    if (!numpy_bool) return std::nullopt;
    if (*numpy_bool) {
        auto truth = reinterpret_cast<inquiry>(PyType_GetSlot(type, Py_nb_bool));
        if (!truth) {
            PyErr_Format(PyExc_TypeError, "'%s' object has no truth value", type->tp_name);
            return std::nullopt;
        }
        int value = truth(object);
        if (value < 0) return std::nullopt;
        return value != 0;
    }
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'bool'", type->tp_name);
    return std::nullopt;
}

// The text of `object` itself, or else of its attribute `attribute`: called when callable,
// taken as it is otherwise. An object that offers neither raises ValueError(refusal); an
// interruption or MemoryError met on the way passes through instead.
Text text_or_attribute(PyObject* object, const char* attribute, const char* refusal) {
    if (PyUnicode_Check(object)) {
        if (auto text = text_of(object)) return {*text, Ref()};
        if (!pending_error_is_ordinary()) return Text::failed();
        PyErr_Clear();  // a str that is no text is looked at like any other object
    }
    Ref value(PyObject_GetAttrString(object, attribute));
    if (!value) {
        raise_value_error(refusal);
        return Text::failed();
    }
    if (PyCallable_Check(value.get())) {
        value = Ref(PyObject_CallNoArgs(value.get()));
        if (!value) return Text::failed();
    } else if (!PyUnicode_Check(value.get())) {
        raise_value_error(refusal);
        return Text::failed();
    }
    auto text = text_of(value.get());
    if (!text) return Text::failed();
    return {*text, std::move(value)};
}

}  // namespace

std::optional<bool> bool_argument(PyObject* object, const char* name) {
    auto value = to_bool(object);
    if (!value) prefix_argument_error(name);
    return value;
}

std::optional<std::string_view> text_of(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(object)->tp_name);
        return std::nullopt;
    }
    Py_ssize_t size;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (!data) return std::nullopt;
    return std::string_view(data, std::size_t(size));
}

Text uci_from_any(PyObject* action) { return text_or_attribute(action, "uci", kBadAction); }

Text board_fen(PyObject* board) {
    if (!board || board == Py_None) return {kStartFen, Ref()};
    return text_or_attribute(board, "fen", kBadBoard);
}

Ref items_tuple(PyObject* sequence, const char* message) {
    Ref items(PySequence_Fast(sequence, message));
    if (!items || !PyList_Check(items.get())) return items;
    // Copied with the list locked where the interpreter has no global lock.
    Ref tuple;
#ifdef Py_BEGIN_CRITICAL_SECTION
    Py_BEGIN_CRITICAL_SECTION(items.get());
#endif
    tuple = Ref(PyList_AsTuple(items.get()));
#ifdef Py_BEGIN_CRITICAL_SECTION
    Py_END_CRITICAL_SECTION();
#endif
    return tuple;
}

}  // namespace quelmora::binding
