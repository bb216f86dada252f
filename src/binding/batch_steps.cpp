#include "binding/batch_methods.h"

#include <cstdint>
#include <optional>
#include <string>

#include "binding/allow_threads.h"
#include "binding/batch_object.h"
#include "binding/buffers.h"
#include "binding/errors.h"
#include "binding/ref.h"

namespace quelmora::binding {
namespace {

// The body of step and step_index: one int per game, played by `play(batch, values)`.
template <typename Play>
PyObject* step_method(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* name,
                      const char* refusal, Play play) {
    const char* keywords[] = {name, nullptr};
    PyObject* values;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &values)) return nullptr;
    return held<Exclusive>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        Buffer buffer;
        const std::string argument = std::string("argument '") + name + "'";
        if (!take_buffer(buffer, self, values, argument.c_str(), kInt32 | kInt64, false, 1)) return nullptr;
        const batch::Refusal refused = without_interpreter([&] {
            if (buffer.element() == kInt32) return play(b, static_cast<const std::int32_t*>(buffer.data()));
            return play(b, static_cast<const std::int64_t*>(buffer.data()));
        });
        if (refused) {
            PyErr_Format(PyExc_ValueError, refusal, name, (long long)refused.game, (long long)refused.choice,
                         (long long)refused.game, refused.moves);
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// max_plies of random_playouts: None for no limit, otherwise an int >= 0 (or an object with
// __index__, such as a numpy integer).
std::optional<std::uint64_t> ply_limit(PyObject* object) {
    if (!object || object == Py_None) return batch::kNoLimit;
    Ref number(PyNumber_Index(object));
    if (!number) {
        prefix_argument_error("max_plies");
        return std::nullopt;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return std::nullopt;
    if (overflow > 0) return batch::kNoLimit;  // more plies than any game lasts
    if (overflow < 0 || value < 0) {
        PyErr_Format(PyExc_ValueError, "max_plies must be None or an int >= 0, got %R", number.get());
        return std::nullopt;
    }
    return std::uint64_t(value);
}

}  // namespace

PyObject* step(PyObject* self, PyObject* args, PyObject* kwargs) {
    return step_method(self, args, kwargs, "O:step", "choices",
                       "%s[%lld] = %lld is out of range: game %lld has %zu legal moves (-1 leaves it as it is); "
                       "no game was changed",
                       [](batch::GameBatch& b, const auto* choices) { return b.step(choices); });
}

PyObject* step_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    return step_method(self, args, kwargs, "O:step_index", "indices",
                       "%s[%lld] = %lld names no legal move: game %lld has %zu legal moves and none has that "
                       "action index (-1 leaves it as it is); no game was changed",
                       [](batch::GameBatch& b, const auto* indices) { return b.step_index(indices); });
}

PyObject* reset(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mask", nullptr};
    PyObject* mask;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:reset", const_cast<char**>(keywords), &mask)) return nullptr;
    return held<Exclusive>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        Buffer buffer;
        if (!take_buffer(buffer, self, mask, "argument 'mask'", kBool | kUInt8, false, 1)) return nullptr;
        without_interpreter([&] { b.reset(static_cast<const std::uint8_t*>(buffer.data())); });
        Py_RETURN_NONE;
    });
}

PyObject* random_playouts(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"seed", "max_plies", nullptr};
    PyObject* seed_object;
    PyObject* limit_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O:random_playouts", const_cast<char**>(keywords),
                                     &PyLong_Type, &seed_object, &limit_object))
        return nullptr;
    return held<Exclusive>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        const unsigned long long seed = PyLong_AsUnsignedLongLong(seed_object);
        if (PyErr_Occurred()) return nullptr;
        const std::optional<std::uint64_t> limit = ply_limit(limit_object);
        if (!limit) return nullptr;
        std::optional<batch::RandomPlayouts> playouts;
        if (!translate_failures([&] { playouts.emplace(b.size(), seed, *limit); })) return nullptr;
        // A few milliseconds at a time, with a look for signals in between: Ctrl-C stops the
        // playouts soon, with every game at a ply boundary and the batch usable.
        while (!playouts->finished()) {
            without_interpreter([&] { b.play_some(*playouts); });
            if (PyErr_CheckSignals() < 0) return nullptr;
        }
        return PyLong_FromUnsignedLongLong(playouts->plies());
    });
}

}  // namespace quelmora::binding
