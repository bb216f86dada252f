/*
 * Matches the arguments of a Python call to a function's parameters, leaving one borrowed pointer
 * per parameter in the caller's array, null where nothing was given. Both call conventions, the
 * flat array with keyword names and the tuple with a dict, take the same path: positionals fill
 * the front, keywords fill the gaps, then the required ones are checked. That order matters, since
 * the positional step also clears the slots that the later steps test for null. A false result
 * leaves a TypeError set.
 */
#include "binding/arguments.h"

#include <cstring>

namespace quelmora::binding {
namespace {

// Formats a TypeError whose message begins with the function's name: "SelfPlayGame.apply()".
template <typename... Values>
bool refuse(const Signature& s, const char* format, Values... values) {
    // Each format must open with "%s%s%s", which takes up the owner, the dot and the function;
    // without an owner the first two are empty strings.
    PyErr_Format(PyExc_TypeError, format, s.owner ? s.owner : "", s.owner ? "." : "", s.function, values...);
    return false;
}

int positional_count(const Signature& s) { return s.positional < 0 ? s.count : s.positional; }

bool too_many_positional(const Signature& s, Py_ssize_t given) {
    const int most = positional_count(s);
    if (s.wording == Wording::ArgumentParser)
        return refuse(s, "%s%s%s() takes at most %d positional arguments (%zd given)", most, given);
    // With 1 required of at most 3 and 4 given, this is skipped and the message below reads "from
    // 1 to 3".
    if (s.required == most)
        return refuse(s, "%s%s%s() takes %d positional argument%s but %zd were given", most, most == 1 ? "" : "s",
                      given);
    return refuse(s, "%s%s%s() takes from %d to %d positional arguments but %zd were given", s.required, most, given);
}

// Whether `keyword` is the str `name`. A keyword of a call is nearly always an ASCII str: its
// length, then its bytes, are compared where they stand, with no call into the interpreter.
bool is_name(PyObject* keyword, const char* name) {
    // A key that is no str matches no name, so it ends as an unexpected keyword.
    if (!PyUnicode_Check(keyword)) return false;
    if (!PyUnicode_IS_COMPACT_ASCII(keyword)) return PyUnicode_CompareWithASCIIString(keyword, name) == 0;
    const std::size_t length = std::size_t(PyUnicode_GET_LENGTH(keyword));
    return std::strlen(name) == length && std::memcmp(PyUnicode_DATA(keyword), name, length) == 0;
}

// The parameter after i, the first after the last; without a division, which costs more than the
// comparison of a name.
int after(const Signature& s, int i) { return i + 1 == s.count ? 0 : i + 1; }

int bind_keyword(const Signature& s, PyObject* keyword, PyObject* argument, PyObject** values, int from) {
    int i = from;
    // The search wraps round: with 3 parameters and `from` 2 it tries 2, 0, 1, and gives up at the
    // third mismatch.
    for (int tried = 0; !is_name(keyword, s.names[i]); i = after(s, i)) {
        if (++tried < s.count) continue;
        refuse(s, "%s%s%s() got an unexpected keyword argument '%S'", keyword);
        return -1;
    }
    // The slot may have been filled by a positional argument or by an earlier keyword.
    if (values[i]) {
        refuse(s, "%s%s%s() got multiple values for argument '%s'", s.names[i]);
        return -1;
    }
    values[i] = argument;
    return i;
}

bool check_required(const Signature& s, PyObject* const* values) {
    for (int i = 0; i < s.required; ++i) {
        if (values[i]) continue;
        if (s.wording == Wording::ArgumentParser)
            return refuse(s, "%s%s%s() missing required argument '%s' (pos %d)", s.names[i], i + 1);
        return refuse(s, "%s%s%s() missing 1 required positional argument: '%s'", s.names[i]);
    }
    return true;
}

bool bind_positional(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject** values) {
    if (nargs > positional_count(s)) return too_many_positional(s, nargs);
    for (int i = 0; i < s.count; ++i) values[i] = i < nargs ? args[i] : nullptr;
    return true;
}

Signature signature_of(const Parameter& p) {
    // The signature points at the name inside `p`, so `p` must outlive it.
    return {"SelfPlayGame", p.method, &p.name, 1, p.required ? 1 : 0, Wording::Python};
}

}  // namespace

bool bind_fastcall(const Signature& s, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values) {
    if (!bind_positional(s, args, nargs, values)) return false;
    const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // Keywords written in declaration order match at the first comparison: after 1 positional of
    // 3, the search starts at parameter 1, then at 2.
    for (Py_ssize_t k = 0, next = nargs < s.count ? nargs : 0; k < keywords; ++k) {
        // Keyword values follow the positional ones in `args`, in the order of `kwnames`.
        const int matched = bind_keyword(s, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], values, int(next));
        if (matched < 0) return false;
        next = after(s, matched);
    }
    return check_required(s, values);
}

bool bind_any_fastcall(const Parameter& p, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                       PyObject** value) {
    return bind_fastcall(signature_of(p), args, nargs, kwnames, value);
}

bool bind_tuple(const Parameter& p, PyObject* args, PyObject* kwargs, PyObject** value) {
    const Signature s = signature_of(p);
    if (!bind_positional(s, PySequence_Fast_ITEMS(args), PyTuple_GET_SIZE(args), value)) return false;
    if (kwargs) {
        Py_ssize_t position = 0;
        PyObject *keyword, *argument;
        while (PyDict_Next(kwargs, &position, &keyword, &argument))
            if (bind_keyword(s, keyword, argument, value, 0) < 0) return false;
    }
    return check_required(s, value);
}

}  // namespace quelmora::binding
