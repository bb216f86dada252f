// The module `quelmora_batch` and its one class, GameBatch: many games of the same core as
// quelmora.SelfPlayGame, stepped together, reading and writing arrays that the caller owns.
//
// Every call runs the same steps: parse the arguments, take the batch's guard (exclusive for the
// calls that change games or threads, shared for the others), check the buffers, then run the
// batch operation with the interpreter lock released. While it is released no Python object is
// touched: the buffers stay exported, so their memory cannot move, and the guard refuses a step,
// a reset or a change of threads from another Python thread instead of letting it race.
#include <Python.h>

#include <atomic>
#include <memory>

#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/game_batch.h"
#include "binding/batch_bytes.h"
#include "binding/batch_hold.h"
#include "binding/batch_object.h"
#include "binding/borrow.h"
#include "binding/buffers.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/game_api.h"
#include "binding/game_object.h"
#include "binding/interrupts.h"
#include "binding/ref.h"
#include "binding/single_game.h"
#include "binding/step_outputs.h"
#include "core/fen.h"
#include "game/game.h"
#include "core/movegen.h"

namespace quelmora::binding {
namespace {

constexpr int kMaxThreads = 256;

// The class object: made on the module's first execution and kept for the life of the process.
std::atomic<PyObject*> batch_class{nullptr};

// Runs f with the interpreter lock released.
template <typename F>
auto without_interpreter(F f) {
    PyThreadState* state = PyEval_SaveThread();
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        PyEval_RestoreThread(state);
    } else {
        auto result = f();
        PyEval_RestoreThread(state);
        return result;
    }
}

// Runs f, turning the failures of the C++ side (memory, threads) into Python exceptions.
template <typename F>
bool translate_failures(F f) {
    try {
        f();
        return true;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::system_error& e) {
        PyErr_Format(PyExc_RuntimeError, "cannot start threads: %s", e.what());
    }
    return false;
}

bool check_threads(long threads) {
    if (threads >= 1 && threads <= kMaxThreads) return true;
    PyErr_Format(PyExc_ValueError, "threads must be from 1 to %d, got %ld", kMaxThreads, threads);
    return false;
}

// A new batch object of `type` holding `games`, or null with an exception set.
PyObject* make_batch(PyTypeObject* type, std::vector<SelfPlayGame> games, int threads) {
    if (!check_threads(threads)) return nullptr;
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    BatchObject* object = as_batch(self.get());
    object->batch = nullptr;
    object->guard = nullptr;
    object->pending = nullptr;
    if (!translate_failures([&] {
            object->batch = new batch::GameBatch(std::move(games), threads, batch::GameBatch::Moves::Later);
            object->guard = new BatchGuard(object->batch);
        }))
        return nullptr;
    // The batch is no one else's yet; an interrupt leaves it to be freed with the object.
    if (!in_pieces(object->batch->size(), [&](std::size_t begin, std::size_t end) {
            object->batch->remember_moves(begin, end);
        }))
        return nullptr;
    return self.release();
}

PyObject* batch_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"size", "threads", nullptr};
    Py_ssize_t size = 1;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ni:GameBatch", const_cast<char**>(keywords), &size, &threads))
        return nullptr;
    if (size < 1 || size > kMaxGames) {
        PyErr_Format(PyExc_ValueError, "size must be from 1 to %zd, got %zd", kMaxGames, size);
        return nullptr;
    }
    std::vector<SelfPlayGame> games;
    if (!translate_failures([&] { games.assign(std::size_t(size), new_game(*parse_fen(kStartFen))); })) return nullptr;
    return make_batch(type, std::move(games), threads);
}

void batch_dealloc(PyObject* self) {
    // A step in the background uses the batch and the buffers until it ends.
    if (StepArguments* pending = as_batch(self)->pending) {
        without_interpreter([&] { as_batch(self)->batch->finish_step(); });
        delete pending;
    }
    delete as_batch(self)->guard;
    delete as_batch(self)->batch;  // joins its threads, which are idle: no call is running
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A tuple of the items of `list`, which the caller keeps alive, copied with the list locked where
// the interpreter has no global lock.
Ref tuple_of(PyObject* list) {
    Ref tuple;
#ifdef Py_BEGIN_CRITICAL_SECTION
    Py_BEGIN_CRITICAL_SECTION(list);
#endif
    tuple = Ref(PyList_AsTuple(list));
#ifdef Py_BEGIN_CRITICAL_SECTION
    Py_END_CRITICAL_SECTION();
#endif
    return tuple;
}

// A tuple of the items of a list or tuple given as `name`, at least one and at most kMaxGames.
// The tuple holds every item: another thread that changes the caller's list (possible without
// the global lock) cannot free an item while the call reads it.
Ref items_of(PyObject* sequence, const char* name) {
    Ref items(PySequence_Fast(sequence, name));
    if (items && PyList_Check(items.get())) items = tuple_of(items.get());
    if (!items) return items;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (n < 1 || n > kMaxGames) {
        PyErr_Format(PyExc_ValueError, "%s: expected from 1 to %zd items, got %zd", name, kMaxGames, n);
        return Ref();
    }
    return items;
}

PyObject* from_fens(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"fens", "threads", nullptr};
    PyObject* fens;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:from_fens", const_cast<char**>(keywords), &fens, &threads))
        return nullptr;
    Ref items = items_of(fens, "fens must be a list of FEN texts");
    if (!items) return nullptr;
    std::vector<SelfPlayGame> games;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (!translate_failures([&] { games.reserve(std::size_t(n)); })) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (interrupted_at(i)) return nullptr;
        auto text = text_of(PyTuple_GET_ITEM(items.get(), i));
        if (!text) {
            const std::string name = "fens[" + std::to_string(i) + "]";
            prefix_argument_error(name.c_str());
            return nullptr;
        }
        auto position = parse_fen(*text);
        if (!position) {
            PyErr_Format(PyExc_ValueError, "%s (fens[%zd])", kInvalidFen, i);
            return nullptr;
        }
        games.push_back(new_game(*position));
    }
    return make_batch(reinterpret_cast<PyTypeObject*>(cls), std::move(games), threads);
}

PyObject* from_games(PyObject* cls, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"games", "threads", nullptr};
    PyObject* sequence;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|i:from_games", const_cast<char**>(keywords), &sequence,
                                     &threads))
        return nullptr;
    Ref items = items_of(sequence, "games must be a list of quelmora.SelfPlayGame");
    if (!items) return nullptr;
    std::vector<SelfPlayGame> games;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (!translate_failures([&] { games.reserve(std::size_t(n)); })) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (interrupted_at(i)) return nullptr;
        PyObject* item = PyTuple_GET_ITEM(items.get(), i);
        if (!is_game(item)) {
            PyErr_Format(PyExc_TypeError, "games[%zd]: expected quelmora.SelfPlayGame, got '%s'", i,
                         Py_TYPE(item)->tp_name);
            return nullptr;
        }
        SharedHold hold(as_game(item));
        if (!hold) return nullptr;
        games.push_back(as_game(item)->game);
    }
    return make_batch(reinterpret_cast<PyTypeObject*>(cls), std::move(games), threads);
}

// Runs `call` on the batch under a hold of kind Hold.
template <typename Hold, typename Call>
PyObject* with_batch(PyObject* self, Call call) {
    BatchHold hold(*as_batch(self)->guard, std::is_same_v<Hold, ExclusiveHold>);
    if (!hold) return nullptr;
    return call(*as_batch(self)->batch);
}

Py_ssize_t batch_length(PyObject* self) { return Py_ssize_t(as_batch(self)->batch->size()); }

PyObject* game_at(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"index", nullptr};
    PyObject* index_object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:game", const_cast<char**>(keywords), &index_object))
        return nullptr;
    return with_batch<SharedHold>(self, [&](batch::GameBatch& b) -> PyObject* {
        // Converted under the hold, since `__index__` may run any code.
        const Py_ssize_t index = PyNumber_AsSsize_t(index_object, PyExc_OverflowError);
        if (index == -1 && PyErr_Occurred()) return nullptr;
        if (index < 0 || std::size_t(index) >= b.size()) {
            PyErr_Format(PyExc_IndexError, "game index %zd out of range for a batch of %zu games", index, b.size());
            return nullptr;
        }
        return new_game_object(game_class(), b.game(std::size_t(index)));
    });
}

// The buffer `object` given as argument `name`: one row per game, of `width` x `depth` elements.
bool take_buffer(Buffer& buffer, PyObject* self, PyObject* object, const char* name, unsigned elements, bool writable,
                 int ndim, Py_ssize_t width = 0, Py_ssize_t depth = 0) {
    return buffer.acquire(object, {name, elements, writable, ndim, {batch_length(self), width, depth}});
}

// The body of every write_* method: one writable buffer `out`, optionally one boolean argument
// named `flag_name`, and `write(batch, buffer, flag)` run without the interpreter.
template <typename Write>
PyObject* write_method(PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char* flag_name,
                       unsigned elements, int ndim, Py_ssize_t width, Py_ssize_t depth, Write write) {
    const char* keywords[] = {"out", flag_name, nullptr};
    PyObject* out;
    PyObject* flag_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(keywords), &out, &flag_object))
        return nullptr;
    return with_batch<SharedHold>(self, [&](batch::GameBatch& b) -> PyObject* {
        std::optional<bool> flag = false;
        if (flag_object) flag = bool_argument(flag_object, flag_name);
        if (!flag) return nullptr;
        Buffer buffer;
        if (!take_buffer(buffer, self, out, "argument 'out'", elements, true, ndim, width, depth)) return nullptr;
        without_interpreter([&] { write(b, buffer, *flag); });
        return Py_NewRef(out);
    });
}

PyObject* write_observations(PyObject* self, PyObject* args, PyObject* kwargs) {
    return write_method(self, args, kwargs, "O|O:write_observations", "oracle", kFloat32, 3, 64, 35,
                        [](batch::GameBatch& b, Buffer& out, bool oracle) {
                            b.write_observations(static_cast<float*>(out.data()), oracle);
                        });
}

PyObject* write_legal_mask(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"out", nullptr};
    PyObject* out;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:write_legal_mask", const_cast<char**>(keywords), &out))
        return nullptr;
    return with_batch<SharedHold>(self, [&](batch::GameBatch& b) -> PyObject* {
        Buffer buffer;
        if (!acquire_mask(buffer, out, "argument 'out'", batch_length(self))) return nullptr;
        without_interpreter(
            [&] { b.write_legal_mask(static_cast<std::uint8_t*>(buffer.data()), mask_layout(buffer)); });
        return Py_NewRef(out);
    });
}

PyObject* write_turns(PyObject* self, PyObject* args, PyObject* kwargs) {
    return write_method(self, args, kwargs, "O:write_turns", nullptr, kBool | kUInt8, 1, 0, 0,
                        [](batch::GameBatch& b, Buffer& out, bool) {
                            b.write_turns(static_cast<std::uint8_t*>(out.data()));
                        });
}

PyObject* write_terminal(PyObject* self, PyObject* args, PyObject* kwargs) {
    return write_method(self, args, kwargs, "O:write_terminal", nullptr, kBool | kUInt8, 1, 0, 0,
                        [](batch::GameBatch& b, Buffer& out, bool) {
                            b.write_terminal(static_cast<std::uint8_t*>(out.data()));
                        });
}

PyObject* write_values(PyObject* self, PyObject* args, PyObject* kwargs) {
    return write_method(self, args, kwargs, "OO:write_values", "player_is_white", kFloat32, 1, 0, 0,
                        [](batch::GameBatch& b, Buffer& out, bool white) {
                            b.write_values(static_cast<float*>(out.data()), white);
                        });
}

PyObject* write_legal_actions(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"out", "counts", nullptr};
    PyObject *out, *counts;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:write_legal_actions", const_cast<char**>(keywords), &out,
                                     &counts))
        return nullptr;
    return with_batch<SharedHold>(self, [&](batch::GameBatch& b) -> PyObject* {
        Buffer rows, sizes;
        if (!take_buffer(rows, self, out, "argument 'out'", kInt32, true, 2, kAnyExtent) ||
            !take_buffer(sizes, self, counts, "argument 'counts'", kInt32, true, 1) ||
            !apart(sizes, "argument 'counts'", rows, "argument 'out'"))
            return nullptr;
        const std::size_t width = std::size_t(rows.extent(1));
        auto* counted = static_cast<std::int32_t*>(sizes.data());
        const std::int64_t overflow = without_interpreter(
            [&] { return b.write_legal_actions(static_cast<std::int32_t*>(rows.data()), width, counted); });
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

// The body of step and step_index: play, then write the outputs given.
template <bool ByIndex>
PyObject* step_method(PyObject* self, PyObject* args, PyObject* kwargs) {
    StepArguments arguments(ByIndex);
    if (!arguments.parse(args, kwargs, ByIndex ? "O|$OOOOOOOO:step_index" : "O|$OOOOOOOO:step")) return nullptr;
    return with_batch<ExclusiveHold>(self, [&](batch::GameBatch& b) -> PyObject* {
        if (!arguments.acquire(batch_length(self))) return nullptr;
        const batch::StepResult result =
            without_interpreter([&] { return b.step(arguments.choices(), arguments.outputs()); });
        if (!arguments.accept(result)) return nullptr;
        Py_RETURN_NONE;
    });
}

// step in the background: the batch stays held, and the buffers exported, until wait().
PyObject* step_async(PyObject* self, PyObject* args, PyObject* kwargs) {
    auto* arguments = new (std::nothrow) StepArguments(false);
    if (!arguments) return PyErr_NoMemory();
    std::unique_ptr<StepArguments> owned(arguments);
    if (!arguments->parse(args, kwargs, "O|$OOOOOOOO:step_async")) return nullptr;
    BatchObject* object = as_batch(self);
    if (!object->guard->hold_in_background()) return nullptr;
    if (!arguments->acquire(batch_length(self)) ||
        !translate_failures([&] { object->batch->start_step(arguments->choices(), arguments->outputs()); })) {
        object->guard->release_from_background();
        return nullptr;
    }
    std::atomic_ref(object->pending).store(owned.release());
    Py_RETURN_NONE;
}

PyObject* wait_step(PyObject* self, PyObject*) {
    BatchObject* object = as_batch(self);
    std::unique_ptr<StepArguments> pending(std::atomic_ref(object->pending).exchange(nullptr));
    if (!pending) {
        PyErr_SetString(PyExc_RuntimeError, "wait() without a pending step_async");
        return nullptr;
    }
    const batch::StepResult result = without_interpreter([&] { return object->batch->finish_step(); });
    if (result.abandoned) {
        // Forked while the step ran: the batch stays refused, and a hold raises the reason.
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
    return with_batch<ExclusiveHold>(self, [&](batch::GameBatch& b) -> PyObject* {
        Buffer buffer;
        if (!take_buffer(buffer, self, mask, "argument 'mask'", kBool | kUInt8, false, 1)) return nullptr;
        without_interpreter([&] { b.reset(static_cast<const std::uint8_t*>(buffer.data())); });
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

PyObject* random_playouts(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"seed", "max_plies", nullptr};
    PyObject* seed_object;
    PyObject* limit_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!|O:random_playouts", const_cast<char**>(keywords),
                                     &PyLong_Type, &seed_object, &limit_object))
        return nullptr;
    return with_batch<ExclusiveHold>(self, [&](batch::GameBatch& b) -> PyObject* {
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

PyObject* get_threads(PyObject* self, void*) {
    return with_batch<SharedHold>(self, [](batch::GameBatch& b) { return PyLong_FromLong(b.threads()); });
}

int set_threads(PyObject* self, PyObject* value, void*) {
    if (!value) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete the attribute 'threads'");
        return -1;
    }
    if (!PyLong_Check(value)) {
        PyErr_Format(PyExc_TypeError, "threads must be an int, got '%s'", Py_TYPE(value)->tp_name);
        return -1;
    }
    const long threads = PyLong_AsLong(value);
    if ((threads == -1 && PyErr_Occurred()) || !check_threads(threads)) return -1;
    BatchHold hold(*as_batch(self)->guard, true);
    if (!hold) return -1;
    return translate_failures([&] { as_batch(self)->batch->set_threads(int(threads)); }) ? 0 : -1;
}

constexpr int kArgs = METH_VARARGS | METH_KEYWORDS;

template <auto Method>
constexpr PyCFunction with_keywords() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(Method));
}

PyMethodDef batch_methods[] = {
    {"from_fens", with_keywords<from_fens>(), kArgs | METH_CLASS,
     "from_fens($cls, fens, threads=1)\n--\n\nOne game per FEN text, each as SelfPlayGame(fen) builds it."},
    {"from_games", with_keywords<from_games>(), kArgs | METH_CLASS,
     "from_games($cls, games, threads=1)\n--\n\nCopies of the SelfPlayGame objects, beliefs included."},
    {"game", with_keywords<game_at>(), kArgs, "game($self, index)\n--\n\nA new SelfPlayGame equal to game `index`."},
    {"write_observations", with_keywords<write_observations>(), kArgs,
     "write_observations($self, out, oracle=False)\n--\n\nEach game's encode_flattened(oracle) into float32 (N, 64, "
     "35)."},
    {"write_legal_mask", with_keywords<write_legal_mask>(), kArgs,
     "write_legal_mask($self, out)\n--\n\n1 at the action index of every legal move, into bool or uint8 (N, 4352), "
     "or bit-packed into uint8 (N, 544)."},
    {"write_legal_actions", with_keywords<write_legal_actions>(), kArgs,
     "write_legal_actions($self, out, counts)\n--\n\nAction indices of the legal moves in move-list order, into "
     "int32 (N, M) padded with -1; the number of moves into int32 (N,)."},
    {"write_turns", with_keywords<write_turns>(), kArgs,
     "write_turns($self, out)\n--\n\nTrue where White is to move, into bool or uint8 (N,)."},
    {"write_terminal", with_keywords<write_terminal>(), kArgs,
     "write_terminal($self, out)\n--\n\nEach game's is_terminal(), into bool or uint8 (N,)."},
    {"write_values", with_keywords<write_values>(), kArgs,
     "write_values($self, out, player_is_white)\n--\n\nEach game's terminal_value(player_is_white), into float32 "
     "(N,)."},
    {"step", with_keywords<step_method<false>>(), kArgs,
     "step($self, choices, *, observations=None, oracle=False, legal_mask=None, legal_actions=None, counts=None, "
     "terminal=None, values=None, reset=False)\n--\n\nGame i plays move number choices[i] of its legal-move list "
     "(-1: no move), then the outputs given are written for the positions after the moves."},
    {"step_index", with_keywords<step_method<true>>(), kArgs,
     "step_index($self, indices, *, observations=None, oracle=False, legal_mask=None, legal_actions=None, "
     "counts=None, terminal=None, values=None, reset=False)\n--\n\nGame i plays its first legal move with action "
     "index indices[i] (-1: no move), then the outputs given are written as by step."},
    {"step_async", with_keywords<step_async>(), kArgs,
     "step_async($self, choices, *, observations=None, oracle=False, legal_mask=None, legal_actions=None, "
     "counts=None, terminal=None, values=None, reset=False)\n--\n\nStarts step(...) on the batch's threads and "
     "returns at once; wait() ends it."},
    {"wait", wait_step, METH_NOARGS,
     "wait($self)\n--\n\nBlocks until the step started by step_async is done; raises what step would have raised."},
    {"reset", with_keywords<reset>(), kArgs,
     "reset($self, mask)\n--\n\nGames where mask is true start again from the standard start position."},
    {"random_playouts", with_keywords<random_playouts>(), kArgs,
     "random_playouts($self, seed, max_plies=None)\n--\n\nPlays every game to its end by uniform random moves, "
     "or for at most max_plies plies; returns the plies played."},
    {"to_bytes", batch_to_bytes, METH_NOARGS,
     "to_bytes($self)\n--\n\nThe games as bytes, in the format that from_bytes reads (docs/serialization.md)."},
    {"from_bytes", with_keywords<batch_from_bytes>(), kArgs | METH_CLASS,
     "from_bytes($cls, data, threads=1)\n--\n\nThe games that to_bytes wrote; damaged data raises ValueError."},
    {"__reduce__", batch_reduce, METH_NOARGS, "__reduce__($self)\n--\n\nPickles the batch through to_bytes."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef batch_properties[] = {
    {"threads", get_threads, set_threads,
     "The most threads that share the work of a call (1 to 256); no more start than the games keep busy.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot batch_slots[] = {
    {Py_tp_doc, const_cast<char*>("GameBatch(size=1, threads=1)\n--\n\n"
                                  "`size` independent games of fog-of-war chess from the start position.")},
    {Py_tp_new, reinterpret_cast<void*>(batch_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(batch_dealloc)},
    {Py_tp_methods, batch_methods},
    {Py_tp_getset, batch_properties},
    {Py_sq_length, reinterpret_cast<void*>(batch_length)},
    {0, nullptr},
};

// An instance holds no Python references: no garbage-collector support is needed.
PyType_Spec batch_spec = {
    "quelmora_batch.GameBatch", int(sizeof(BatchObject)), 0, Py_TPFLAGS_DEFAULT, batch_slots,
};

int add_constant(PyObject* cls, const char* name, std::size_t value) {
    Ref number(PyLong_FromSize_t(value));
    return number ? PyObject_SetAttrString(cls, name, number.get()) : -1;
}

// Imports are serialised per module, so the class is made once even on a free-threaded build.
PyObject* get_batch_class() {
    PyObject* existing = batch_class.load(std::memory_order_acquire);
    if (existing) return existing;
    Ref cls(PyType_FromSpec(&batch_spec));
    if (!cls || add_constant(cls.get(), "ACTIONS", batch::kMaskBytes) < 0 ||
        add_constant(cls.get(), "MAX_MOVES", kMaxMoves) < 0)
        return nullptr;
    // Threads executing the module at once each build a class; all keep the first one published.
    if (!batch_class.compare_exchange_strong(existing, cls.get(), std::memory_order_acq_rel)) return existing;
    return cls.release();
}

int exec_module(PyObject* module) {
    if (!import_game_api()) return -1;
    PyObject* cls = get_batch_class();
    if (!cls) return -1;
    Ref all(Py_BuildValue("[ssssss]", "GameBatch", "write_observation", "write_legal_actions", "write_legal_mask",
                          "position_fen", "moves_for_index"));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
    return PyModule_AddObjectRef(module, "GameBatch", cls);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_gil
    // Every batch guards itself, and its threads touch no Python object.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
#ifdef Py_mod_multiple_interpreters
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quelmora_batch",
    "Batches of quelmora games stepped together in C++, reading and writing numpy arrays.",
    0,
    single_game_functions,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyObject* new_batch_object(PyTypeObject* type, std::vector<SelfPlayGame> games, int threads) {
    return make_batch(type, std::move(games), threads);
}

}  // namespace quelmora::binding

PyMODINIT_FUNC PyInit_quelmora_batch() { return PyModuleDef_Init(&quelmora::binding::module_def); }
