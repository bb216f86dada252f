/*
 * Fills arrays owned by the Python caller with data of the batch, one row per game. Each method
 * parses its arguments, takes a shared hold on the batch, checks the buffers inside that hold and
 * runs the batch's writer without the interpreter. Methods with one output and at most one flag
 * share write_method; the mask, whose layout depends on the buffer, and the legal moves, which
 * need two buffers, have bodies of their own. Success returns the caller's `out` object.
 */
#include "binding/batch_methods.h"

#include <cstdint>
#include <optional>

#include "binding/allow_threads.h"
#include "binding/batch_object.h"
#include "binding/buffers.h"
#include "binding/convert.h"
#include "binding/mask_buffers.h"
#include "core/movegen.h"
#include "learning/compact.h"

namespace quelmora::binding {
namespace {

// The body of every write_* method: one writable buffer `out`, optionally one boolean argument
// named `flag_name`, and `write(batch, buffer, flag)` run without the interpreter.
template <typename Write>
PyObject* write_method(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* flag_name,
                       unsigned elements, int ndim, Py_ssize_t width, Py_ssize_t depth, Write write) {
    // A null `flag_name` ends the list after "out", so the format must then name one argument
    // only, and `flag_object` stays null.
    const char* keywords[] = {"out", flag_name, nullptr};
    PyObject* out;
    PyObject* flag_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &out, &flag_object))
        return nullptr;
    return held<Shared>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        // An omitted flag counts as false. The optional is empty only when the conversion failed,
        // and the call then ends before a buffer is taken.
        std::optional<bool> flag = false;
        if (flag_object) flag = bool_argument(flag_object, flag_name);
        if (!flag) return nullptr;
        Buffer buffer;
        if (!take_buffer(buffer, self, out, "argument 'out'", elements, true, ndim, width, depth)) return nullptr;
        // The buffer is local to this lambda, so it stays exported while the interpreter is let go
        // and is released before the hold on the batch ends.
        without_interpreter([&] { write(b, buffer, *flag); });
        // Parsing lent `out` without a reference of its own, so the result needs a new one.
        return Py_NewRef(out);
    });
}

}  // namespace

PyObject* write_observations(PyObject* self, PyObject* args, PyObject* kwargs) {
    // For 8 games the array must be float32 of shape (8, 64, 35), which is 17920 elements.
    return write_method(self, args, kwargs, "O|O:write_observations", "oracle", kFloat32, 3, 64, 35,
                        [](batch::GameBatch& b, Buffer& out, bool oracle) {
                            b.write_observations(static_cast<float*>(out.data()), oracle);
                        });
}

PyObject* write_compact(PyObject* self, PyObject* args, PyObject* kwargs) {
    return write_method(self, args, kwargs, "O|O:write_compact", "oracle", kUInt8, 2, kCompactBytes, 0,
                        [](batch::GameBatch& b, Buffer& out, bool oracle) {
                            b.write_compact(static_cast<std::uint8_t*>(out.data()), oracle);
                        });
}

PyObject* write_legal_mask(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"out", nullptr};
    PyObject* out;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:write_legal_mask", const_cast<char**>(keywords), &out))
        return nullptr;
    return held<Shared>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        Buffer buffer;
        // The spec is not fixed here as in write_method: mask_layout reads from the acquired
        // buffer which layout the writer must use.
        if (!acquire_mask(buffer, out, "argument 'out'", batch_length(self))) return nullptr;
        without_interpreter(
            [&] { b.write_legal_mask(static_cast<std::uint8_t*>(buffer.data()), mask_layout(buffer)); });
        return Py_NewRef(out);
    });
}

PyObject* write_turns(PyObject* self, PyObject* args, PyObject* kwargs) {
    // With no flag name the writer gets false and ignores it. bool and uint8 elements are both one
    // byte, so one pointer type serves either.
    return write_method(
        self, args, kwargs, "O:write_turns", nullptr, kBool | kUInt8, 1, 0, 0,
        [](batch::GameBatch& b, Buffer& out, bool) { b.write_turns(static_cast<std::uint8_t*>(out.data())); });
}

PyObject* write_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    return write_method(
        self, args, kwargs, "O:write_terminal", nullptr, kBool | kUInt8, 1, 0, 0,
        [](batch::GameBatch& b, Buffer& out, bool) { b.write_terminal(static_cast<std::uint8_t*>(out.data())); });
}

PyObject* write_values(PyObject* self, PyObject* args, PyObject* kwargs) {
    // "OO" makes the flag required, unlike the optional "oracle" above, so the default of false is
    // not used here.
    return write_method(
        self, args, kwargs, "OO:write_values", "player_is_white", kFloat32, 1, 0, 0,
        [](batch::GameBatch& b, Buffer& out, bool white) { b.write_values(static_cast<float*>(out.data()), white); });
}

PyObject* write_legal_actions(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"out", "counts", nullptr};
    PyObject *out, *counts;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:write_legal_actions", const_cast<char**>(keywords), &out,
                                     &counts))
        return nullptr;
    return held<Shared>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        Buffer rows, sizes;
        // The checks run in this order and stop at the first failure, which leaves its exception
        // set; a buffer already taken is released on return. The two must be apart because both
        // are written in the same pass.
        if (!take_buffer(rows, self, out, "argument 'out'", kInt32 | kInt16, true, 2, kAnyExtent) ||
            !take_buffer(sizes, self, counts, "argument 'counts'", kInt32, true, 1) ||
            !apart(sizes, "argument 'counts'", rows, "argument 'out'"))
            return nullptr;
        const std::size_t width = std::size_t(rows.extent(1));
        auto* counted = static_cast<std::int32_t*>(sizes.data());
        // The element type picks the overload, since the caller may pass either width of integer.
        // The result is negative when the rows sufficed, otherwise the index of a game whose moves
        // did not fit.
        const std::int64_t overflow = without_interpreter([&] {
            return rows.element() == kInt16
                       ? b.write_legal_actions(static_cast<std::int16_t*>(rows.data()), width, counted)
                       : b.write_legal_actions(static_cast<std::int32_t*>(rows.data()), width, counted);
        });
        // With rows of 4 and a game 2 that has 7 legal moves, `overflow` is 2 and counted[2]
        // supplies the 7 for the message.
        if (overflow >= 0) {
            PyErr_Format(PyExc_ValueError,
                         "argument 'out': rows of %zu moves are too short for game %lld, which has %d legal moves "
                         "(GameBatch.MAX_MOVES = %zu always suffices)",
                         width, (long long)overflow, counted[overflow], kMaxMoves);
            return nullptr;
        }
        return Py_NewRef(out);
    });
}

}  // namespace quelmora::binding
