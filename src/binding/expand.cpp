/*
 * Expands compact uint8 rows into a caller's float32 array, with the interpreter released during
 * the work. expand_into does the argument handling for both entry points and takes the expansion
 * as a callable, so they differ in the signature they report, in the callable, and in the shared
 * hold that the batch method adds.
 */
#include "binding/expand.h"

#include <cstdint>

#include "batch/observation_rows.h"
#include "binding/allow_threads.h"
#include "binding/arguments.h"
#include "binding/batch_object.h"
#include "binding/buffers.h"
#include "learning/compact.h"
#include "learning/observation.h"

namespace quelmora::binding {
namespace {

constexpr const char* kNames[] = {"rows", "out"};
constexpr Signature kFunction{nullptr, "expand_compact", kNames, 2, 2, Wording::ArgumentParser};
constexpr Signature kMethod{"GameBatch", "expand_compact", kNames, 2, 2, Wording::ArgumentParser};

// Binds and checks the arguments, runs `expand(rows, n, out)` without the interpreter (the first
// row holding a byte that is no square code, or -1) and returns `out` or raises for that row.
template <typename Expand>
PyObject* expand_into(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Expand expand) {
    PyObject* values[2];
    if (!bind_fastcall(signature, args, nargs, kwnames, values)) return nullptr;
    Buffer rows, out;
    // The row count is free here and then fixes the first extent of out: 10 rows need an out of
    // shape (10, 64, kChannels).
    if (!rows.acquire(values[0], {"argument 'rows'", kUInt8, false, 2, {kAnyExtent, kCompactBytes, 0}})) return nullptr;
    const Py_ssize_t n = rows.extent(0);
    if (!out.acquire(values[1], {"argument 'out'", kFloat32, true, 3, {n, 64, kChannels}}) ||
        !apart(out, "argument 'out'", rows, "argument 'rows'"))
        return nullptr;
    // The lambda uses only raw pointers and a count, since no Python object may be touched until
    // the interpreter is taken back.
    const std::int64_t bad = without_interpreter([&] {
        return expand(static_cast<const std::uint8_t*>(rows.data()), std::size_t(n), static_cast<float*>(out.data()));
    });
    // Row 0 can be the bad one, so success is a negative value and not zero.
    if (bad >= 0) {
        PyErr_Format(PyExc_ValueError,
                     "argument 'rows': row %lld holds a square code of %d or more; nothing was written", (long long)bad,
                     kSquareCodes);
        return nullptr;
    }
    // The caller's own array comes back, with a new reference because values holds borrowed ones.
    return Py_NewRef(values[1]);
}

}  // namespace

PyObject* expand_compact(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return expand_into(kFunction, args, nargs, kwnames, batch::expand_compact_rows);
}

// The hold is taken before the arguments are bound, so a refused hold raises RuntimeError whatever
// the arguments are.
PyObject* batch_expand_compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return held<Shared>(as_batch(self), [&](batch::GameBatch& b) {
        return expand_into(kMethod, args, nargs, kwnames, [&](const std::uint8_t* rows, std::size_t n, float* out) {
            return b.expand_compact(rows, n, out);
        });
    });
}

}  // namespace quelmora::binding
