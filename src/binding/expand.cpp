#include "binding/expand.h"

#include <cstdint>

#include "batch/observation_rows.h"
#include "binding/allow_threads.h"
#include "binding/arguments.h"
#include "binding/buffers.h"
#include "learning/compact.h"
#include "learning/observation.h"

namespace quelmora::binding {
namespace {

constexpr const char* kNames[] = {"rows", "out"};
constexpr Signature kExpand{nullptr, "expand_compact", kNames, 2, 2, Wording::ArgumentParser};

}  // namespace

PyObject* expand_compact(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* values[2];
    if (!bind_fastcall(kExpand, args, nargs, kwnames, values)) return nullptr;
    Buffer rows, out;
    if (!rows.acquire(values[0], {"argument 'rows'", kUInt8, false, 2, {kAnyExtent, kCompactBytes, 0}})) return nullptr;
    const Py_ssize_t n = rows.extent(0);
    if (!out.acquire(values[1], {"argument 'out'", kFloat32, true, 3, {n, 64, kChannels}}) ||
        !apart(out, "argument 'out'", rows, "argument 'rows'"))
        return nullptr;
    const std::int64_t bad = without_interpreter([&] {
        return batch::expand_compact_rows(static_cast<const std::uint8_t*>(rows.data()), std::size_t(n),
                                          static_cast<float*>(out.data()));
    });
    if (bad >= 0) {
        PyErr_Format(PyExc_ValueError, "argument 'rows': row %lld holds a square code of %d or more; nothing was written",
                     (long long)bad, kSquareCodes);
        return nullptr;
    }
    return Py_NewRef(values[1]);
}

}  // namespace quelmora::binding
