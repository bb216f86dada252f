#include "binding/batch_methods.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "binding/allow_threads.h"
#include "binding/batch_object.h"
#include "binding/buffers.h"
#include "binding/errors.h"
#include "binding/ref.h"
#include "binding/step_arguments.h"

namespace quelmora::binding {
namespace {

// The body of step and step_index: play, then write the outputs given.
template <bool ByIndex>
PyObject* step_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    StepArguments arguments(ByIndex);
    if (!arguments.parse(args, kwargs, ByIndex ? "O|$OOOOOOOOOO:step_index" : "O|$OOOOOOOOOO:step")) return nullptr;
    return held<Exclusive>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        if (!arguments.acquire(batch_length(self))) return nullptr;
        const batch::StepResult result =
            without_interpreter([&] { return b.step(arguments.choices(), arguments.outputs()); });
        if (!arguments.accept(result)) return nullptr;
        Py_RETURN_NONE;
    });
}

// A step's arguments, deleted with the owner, as by std::unique_ptr, whose destructor is noexcept:
// releasing their buffers may run Python code in which the thread is ended at exit (buffers.h).
class OwnedStep {
public:
    explicit OwnedStep(StepArguments* step) : step_(step) {}
    ~OwnedStep() noexcept(false) { delete step_; }
    OwnedStep(const OwnedStep&) = delete;
    OwnedStep& operator=(const OwnedStep&) = delete;

    StepArguments* operator->() const { return step_; }
    StepArguments* release() { return std::exchange(step_, nullptr); }

private:
    StepArguments* step_;
};

// max_plies of random_playouts: None for no limit, otherwise an int >= 0 (or an object with
// __index__, such as a numpy integer).
std::optional<std::uint64_t> ply_limit(PyObject* object) {
    // Null when the argument was omitted.
    if (!object || object == Py_None) return batch::kNoLimit;
    Ref number(PyNumber_Index(object));
    if (!number) {
        prefix_argument_error("max_plies");
        return std::nullopt;
    }
    // Out of range, the conversion returns -1 without an exception and sets only `overflow`, so
    // the sign decides: 2**70 means no limit, while -2**70 is refused like -1. Zero is a valid
    // limit.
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

PyObject* step(PyObject* self, PyObject* args, PyObject* kwargs) { return step_method<false>(self, args, kwargs); }

PyObject* step_index(PyObject* self, PyObject* args, PyObject* kwargs) { return step_method<true>(self, args, kwargs); }

// step in the background: the batch stays held, and the buffers exported, until wait().
PyObject* step_async(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* arguments = new (std::nothrow) StepArguments(false);
    if (!arguments) return PyErr_NoMemory();
    OwnedStep owned(arguments);
    if (!arguments->parse(args, kwargs, "O|$OOOOOOOOOO:step_async")) return nullptr;
    BatchObject* object = as_batch(self);
    if (!object->guard->hold_in_background()) return nullptr;
    if (!arguments->acquire(batch_length(self))) {
        object->guard->release_from_background();
        return nullptr;
    }
    object->guard->keep_buffers_of(arguments);
    if (!translate_failures([&] { object->batch->start_step(arguments->choices(), arguments->outputs()); })) {
        object->guard->release_from_background();
        return nullptr;
    }
    std::atomic_ref(object->pending).store(owned.release());
    Py_RETURN_NONE;
}

PyObject* wait_step(PyObject* self, PyObject*) {
    BatchObject* object = as_batch(self);
    StepArguments* const step = std::atomic_ref(object->pending).exchange(nullptr);
    if (!step) {
        PyErr_SetString(PyExc_RuntimeError, "wait() without a pending step_async");
        return nullptr;
    }
    const batch::StepResult result = without_interpreter([&] { return object->batch->finish_step(); });
    // Owned only from here: a thread ended at exit while it waited leaves the arguments, which
    // the guard still names, to the ending process.
    OwnedStep pending(step);
    if (result.abandoned) {
        // Forked while the step ran: the batch stays refused, and a hold raises the reason.
        object->guard->keep_buffers_of(nullptr);
        BatchHold refused(*object->guard, false);
        return nullptr;
    }
    object->guard->release_from_background();
    if (!pending->accept(result)) return nullptr;
    Py_RETURN_NONE;
}

PyObject* reset(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"mask", nullptr};
    PyObject* mask;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:reset", const_cast<char**>(keywords), &mask)) return nullptr;
    return held<Exclusive>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        Buffer buffer;
        // The mask is only read, so a read-only array will do; it has one element per game.
        if (!take_buffer(buffer, self, mask, "argument 'mask'", kBool | kUInt8, false, 1)) return nullptr;
        without_interpreter([&] { b.reset(static_cast<const std::uint8_t*>(buffer.data())); });
        Py_RETURN_NONE;
    });
}

PyObject* random_playouts(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"seed", "max_plies", nullptr};
    PyObject* seed_object;
    PyObject* limit_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O:random_playouts", const_cast<char**>(keywords), &PyLong_Type,
                                     &seed_object, &limit_object))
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
