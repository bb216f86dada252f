/*
 * Creates and frees the Python objects that own a batch of games, and answers for their size,
 * single games and thread count. The constructors differ only in how they fill a vector of games;
 * new_batch_object() then takes the vector over and builds the batch and its guard. Access to the
 * games and threads goes through held(), which refuses a call that conflicts with another one,
 * while the length is read without a hold. Deallocation has to cope with an object at any stage of
 * this, from half built to having a step still running.
 */
#include "binding/batch_object.h"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "binding/allow_threads.h"
#include "binding/batch_methods.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/game_api.h"
#include "binding/game_object.h"
#include "binding/held.h"
#include "binding/interrupts.h"
#include "binding/ref.h"
#include "binding/step_arguments.h"
#include "core/fen.h"
#include "game/game.h"

namespace quelmora::binding {
namespace {

// A tuple of the items of a list or tuple given as `name`, at least one and at most kMaxGames.
Ref items_of(PyObject* sequence, const char* name) {
    // A tuple keeps its length and its items alive, so the count checked here still holds while
    // the items are converted, even if the caller's list changes.
    Ref items = items_tuple(sequence, name);
    if (!items) return items;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (n < 1 || n > kMaxGames) {
        PyErr_Format(PyExc_ValueError, "%s: expected from 1 to %zd items, got %zd", name, kMaxGames, n);
        return Ref();
    }
    return items;
}

// A batch of `cls` with one game per item of the list or tuple `sequence` (named in `refusal`),
// made by add(item, index, games), which appends the game or raises and returns false. The games
// are reserved first, so that add never reallocates: pushing a game never throws.
template <typename Add>
PyObject* batch_of_items(PyObject* cls, PyObject* sequence, const char* refusal, int threads, Add add) {
    Ref items = items_of(sequence, refusal);
    if (!items) return nullptr;
    std::vector<SelfPlayGame> games;
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (!translate_failures([&] { games.reserve(std::size_t(n)); })) return nullptr;
    // An interrupt or a refused item ends the whole call: the games made so far go with the
    // vector, and no batch is made.
    for (Py_ssize_t i = 0; i < n; ++i)
        if (interrupted_at(i) || !add(PyTuple_GET_ITEM(items.get(), i), i, games)) return nullptr;
    return new_batch_object(reinterpret_cast<PyTypeObject*>(cls), std::move(games), threads);
}

}  // namespace

// Takes over `games` and returns a new reference, or null with an exception set. The thread count
// is checked first, before anything is allocated.
PyObject* new_batch_object(PyTypeObject* type, std::vector<SelfPlayGame> games, int threads) {
    if (!check_threads(threads)) return nullptr;
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    BatchObject* object = as_batch(self.get());
    // Cleared before anything can fail: dropping `self` on an error path runs batch_dealloc, which
    // deletes all three pointers, and deleting null does nothing.
    object->batch = nullptr;
    object->guard = nullptr;
    object->pending = nullptr;
    if (!translate_failures([&] {
            // Stored at once, so that the batch is freed with the object if making the guard
            // throws. Moves::Later leaves the moves to the loop below, which works in pieces and
            // can be interrupted.
            object->batch = new batch::GameBatch(std::move(games), threads, batch::GameBatch::Moves::Later);
            object->guard = new BatchGuard(object->batch);
        }))
        return nullptr;
    // The batch is no one else's yet; an interrupt leaves it to be freed with the object.
    if (!in_pieces(object->batch->size(),
                   [&](std::size_t begin, std::size_t end) { object->batch->remember_moves(begin, end); }))
        return nullptr;
    return self.release();
}

PyObject* batch_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"size", "threads", nullptr};
    Py_ssize_t size = 1;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ni:GameBatch", const_cast<char**>(keywords), &size, &threads))
        return nullptr;
    // Checked before the cast to std::size_t below, which would turn a negative size into a huge
    // one.
    if (size < 1 || size > kMaxGames) {
        PyErr_Format(PyExc_ValueError, "size must be from 1 to %zd, got %zd", kMaxGames, size);
        return nullptr;
    }
    std::vector<SelfPlayGame> games;
    // One starting game, copied `size` times. The parsed position is used untested because its
    // text is a constant, not input.
    if (!translate_failures([&] { games.assign(std::size_t(size), new_game(*parse_fen(kStartFen))); })) return nullptr;
    return new_batch_object(type, std::move(games), threads);
}

// Also runs for an object whose construction failed, so any of the pointers may be null. The order
// matters: first the running step ends, then the guard goes, then the step's buffers, then the
// batch that the guard points to.
void batch_dealloc(PyObject* self) {
    BatchObject* object = as_batch(self);
    // A step in the background uses the batch and the buffers until it ends.
    if (object->pending) without_interpreter([&] { object->batch->finish_step(); });
    delete object->guard;  // before the step's buffers, which it names to every other call
    delete object->pending;
    delete object->batch;  // joins its threads, which are idle: no call is running
    // Read before tp_free, after which `self` is gone. An instance of a class made at run time
    // owns a reference to that class, given up last.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// One bad text refuses the whole list. `allow_king_capture` comes after the `$` in the format, so
// it can be given by keyword only.
PyObject* from_fens(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"fens", "threads", "allow_king_capture", nullptr};
    PyObject* fens;
    int threads = 1;
    PyObject* allow_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i$O:from_fens", const_cast<char**>(keywords), &fens, &threads,
                                     &allow_object))
        return nullptr;
    // A missing argument becomes false here, so an empty optional can only mean that the
    // conversion failed and has set its exception.
    const auto allow = allow_object ? bool_argument(allow_object, "allow_king_capture") : std::optional<bool>(false);
    if (!allow) return nullptr;
    const KingCaptures king_captures = *allow ? KingCaptures::Allowed : KingCaptures::Refused;
    return batch_of_items(cls, fens, "fens must be a list of FEN texts", threads,
                          [king_captures](PyObject* item, Py_ssize_t i, std::vector<SelfPlayGame>& games) {
                              auto text = text_of(item);
                              if (!text) {
                                  // Puts the item's place in front of the error already set, such
                                  // as fens[3] for the fourth item.
                                  const std::string name = "fens[" + std::to_string(i) + "]";
                                  prefix_argument_error(name.c_str());
                                  return false;
                              }
                              auto position = parse_fen(*text, king_captures);
                              if (!position) {
                                  // The index counts from 0: a bad third text is reported as
                                  // fens[2].
                                  PyErr_Format(PyExc_ValueError, "%s (fens[%zd])", kInvalidFen, i);
                                  return false;
                              }
                              games.push_back(new_game(*position));
                              return true;
                          });
}

// The batch gets copies: later moves in a SelfPlayGame do not reach it, and a game listed twice
// becomes two separate games.
PyObject* from_games(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"games", "threads", nullptr};
    PyObject* sequence;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:from_games", const_cast<char**>(keywords), &sequence, &threads))
        return nullptr;
    return batch_of_items(cls, sequence, "games must be a list of quelmora.SelfPlayGame", threads,
                          [](PyObject* item, Py_ssize_t i, std::vector<SelfPlayGame>& games) {
                              // Has to come before as_game(), which is meant for game objects
                              // only.
                              if (!is_game(item)) {
                                  PyErr_Format(PyExc_TypeError, "games[%zd]: expected quelmora.SelfPlayGame, got '%s'",
                                               i, Py_TYPE(item)->tp_name);
                                  return false;
                              }
                              // The hold lasts only for the copy, so that no other call can change
                              // the game while it is read.
                              return held<Shared>(as_game(item), [&](const SelfPlayGame& g) {
                                  games.push_back(g);
                                  return true;
                              });
                          });
}

// Takes no hold, so it still answers during a step in the background, when every hold is refused.
Py_ssize_t batch_length(PyObject* self) { return Py_ssize_t(as_batch(self)->batch->size()); }

PyObject* game_at(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"index", nullptr};
    PyObject* index_object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:game", const_cast<char**>(keywords), &index_object))
        return nullptr;
    return held<Shared>(as_batch(self), [&](batch::GameBatch& b) -> PyObject* {
        // Converted under the hold, since `__index__` may run any code.
        const Py_ssize_t index = PyNumber_AsSsize_t(index_object, PyExc_OverflowError);
        // -1 is both a possible index and the mark of a failed conversion; only a pending
        // exception tells them apart. A real -1 goes on to the range check and raises IndexError,
        // so a batch of 4 takes 0 to 3 and nothing counts from the end.
        if (index == -1 && PyErr_Occurred()) return nullptr;
        if (index < 0 || std::size_t(index) >= b.size()) {
            PyErr_Format(PyExc_IndexError, "game index %zd out of range for a batch of %zu games", index, b.size());
            return nullptr;
        }
        return new_game_object(game_class(), b.game(std::size_t(index)));
    });
}

// Fixes the first extent to the number of games, so callers give only the rest: for a batch of 8,
// width 64 with `ndim` 2 asks for an 8 by 64 array.
bool take_buffer(Buffer& buffer, PyObject* self, PyObject* object, const char* name, unsigned elements, bool writable,
                 int ndim, Py_ssize_t width, Py_ssize_t depth) {
    return buffer.acquire(object, {name, elements, writable, ndim, {batch_length(self), width, depth}});
}

// Needs a shared hold, so it raises RuntimeError while a step runs in the background.
PyObject* get_threads(PyObject* self, void*) {
    return held<Shared>(as_batch(self), [](batch::GameBatch& b) { return PyLong_FromLong(b.threads()); });
}

// Returns 0, or -1 with an exception set, as a property setter must. The value is converted before
// the hold is taken, and the hold is exclusive so that the threads never change under a call that
// uses them.
int set_threads(PyObject* self, PyObject* value, void*) {
    const std::optional<int> threads = threads_value(value);
    if (!threads) return -1;
    return held<Exclusive>(as_batch(self), [threads](batch::GameBatch& b) {
        return translate_failures([&] { b.set_threads(*threads); }) ? 0 : -1;
    });
}

}  // namespace quelmora::binding
