/*
 * Implements the Python type around a batch::InfoSet, the positions that fit what one side has
 * observed. The constructor builds the set from a game or FEN text; an update converts its
 * arguments to a move and a sighting, runs an InfoSetUpdate in pieces and commits it to the set.
 * The other methods read the set, to sample it into a batch, list it, test membership or compute
 * shares per square. The object's borrow flag orders them: update and the threads setter hold it
 * exclusively, most readers share it.
 */
#include "binding/info_set_object.h"

#include <optional>
#include <string>
#include <vector>

#include "batch/rng.h"
#include "binding/allow_threads.h"
#include "binding/batch_module.h"
#include "binding/batch_object.h"
#include "binding/buffers.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/game_object.h"
#include "binding/interrupts.h"
#include "binding/thread_count.h"
#include "core/fen.h"
#include "core/uci.h"
#include "core/write_fen.h"
#include "game/game.h"
#include "learning/observation.h"

namespace quelmora::binding {
namespace {

// The most positions a set may be asked to keep, 8 GiB of them.
constexpr Py_ssize_t kMaxSetSize = Py_ssize_t{1} << 28;
// The most positions that fens() writes out.
constexpr std::size_t kMaxFens = 100000;

// The position a set starts from: a game's, or FEN text (None: the standard start).
std::optional<Position> start_position(PyObject* start) {
    // A game gives its position directly, with no detour through FEN text, and is copied out under
    // a shared hold so that no exclusive user can change it meanwhile.
    if (is_game(start)) {
        std::optional<Position> position;
        held<Shared>(as_game(start), [&](const SelfPlayGame& game) {
            if (game.captured_king == NoColour)
                position = game.position;
            else
                PyErr_SetString(PyExc_ValueError, "start: the game is over");
            // The value only gives held a result type. A refused hold and a finished game both
            // leave position empty with an exception set, which is all the caller tests.
            return true;
        });
        return position;
    }
    // text must outlive the parse: when the FEN came from calling an object's fen method, its
    // owner is what keeps the viewed bytes alive.
    const auto text = board_fen(start);
    if (!text) return std::nullopt;
    auto position = parse_fen(text.view);
    if (!position) PyErr_SetString(PyExc_ValueError, kInvalidFen);
    return position;
}

// Reads one move; name tells the user which argument was wrong. A TypeError gets it as a prefix,
// while text that does not parse gives "Invalid UCI move (own_move)".
std::optional<MoveRecord> move_argument(PyObject* object, const char* name) {
    const auto text = uci_from_py(object);
    if (!text) {
        prefix_argument_error(name);
        return std::nullopt;
    }
    const auto move = parse_uci_move(text.view);
    if (!move) PyErr_Format(PyExc_ValueError, "%s (%s)", kInvalidUci, name);
    return move;
}

// Appends the moves in the order given. On failure it returns false with the exception set, and
// moves may already hold the items before the bad one.
bool legal_moves_argument(PyObject* object, std::vector<MoveRecord>& moves) {
    // Reading an item may run its Python uci method, which could alter the caller's list; the
    // tuple keeps the items and their number fixed through the loop.
    Ref items = items_tuple(object, "argument 'legal_moves' must be a sequence of UCI texts");
    if (!items) return false;
    const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    // Reserving all the room up front keeps push_back below from reallocating, so this is the one
    // place where growing the vector can fail.
    if (!translate_failures([&] { moves.reserve(std::size_t(n)); })) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const std::string name = "legal_moves[" + std::to_string(i) + "]";
        const auto move = move_argument(PyTuple_GET_ITEM(items.get(), i), name.c_str());
        if (!move) return false;
        moves.push_back(*move);
    }
    return true;
}

// The observation as float32 (64, 35) or (2240,) and the legal moves, read into what they say.
std::optional<batch::Sighting> sighting_argument(PyObject* observation, PyObject* legal_moves, Colour side) {
    // The buffer stays acquired while the legal moves are converted, which may run Python code,
    // because its data is read only after that.
    Buffer in;
    if (!in.acquire(observation, {"argument 'observation'", kFloat32, false, 1, {kObservationSize, 0, 0}},
                    {"argument 'observation'", kFloat32, false, 2, {64, kChannels, 0}}))
        return std::nullopt;
    std::vector<MoveRecord> moves;
    if (!legal_moves_argument(legal_moves, moves)) return std::nullopt;
    auto sighting =
        batch::read_sighting({static_cast<const float*>(in.data()), std::size_t(kObservationSize)}, side, moves);
    if (!sighting)
        PyErr_SetString(PyExc_ValueError,
                        "argument 'observation': not an observation that encode_flattened(False) writes "
                        "(presence channels not one-hot, or a material channel that is no count)");
    return sighting;
}

// Runs the update a piece at a time, looking for signals in between; commits it at the end.
PyObject* run_update(InfoSetObject& o, batch::InfoSetUpdate& update) {
    using Refusal = batch::InfoSetUpdate::Refusal;
    // This refusal is already known once the update is constructed, so it is reported before any
    // piece is run.
    if (update.refusal() == Refusal::WrongTurn) {
        PyErr_SetString(PyExc_ValueError, "own_move was given, but the opponent is to move in the set's positions");
        return nullptr;
    }
    while (!update.finished()) {
        // The translation is the outer layer because setting a Python exception needs the
        // interpreter, which the inner call has given up.
        if (!translate_failures([&] { without_interpreter([&] { update.run_piece(o.threads); }); })) return nullptr;
        // Signal handlers run only with the interpreter held, hence the stop between pieces. An
        // interrupt returns before commit is reached; after the last piece there is no check, and
        // the finished update goes on to commit.
        if (!update.finished() && PyErr_CheckSignals() < 0) return nullptr;
    }
    Refusal refusal = Refusal::None;
    if (!translate_failures([&] { refusal = without_interpreter([&] { return update.commit(*o.set); }); }))
        return nullptr;
    // Each refusal gets its own ValueError. Lost is kept apart from the default case because there
    // the cut to max_size, not a wrong input, can explain why nothing matches.
    switch (refusal) {
        case Refusal::None: Py_RETURN_NONE;
        case Refusal::IllegalMove:
            PyErr_SetString(PyExc_ValueError, "own_move is not a legal move in every position of the set");
            return nullptr;
        case Refusal::Lost:
            PyErr_SetString(PyExc_ValueError,
                            "no position of the set reproduces the observation and the legal moves: the set was cut "
                            "down to max_size and has lost every consistent position; the set is unchanged");
            return nullptr;
        default:
            PyErr_SetString(PyExc_ValueError,
                            "no position of the set reproduces the observation and the legal moves: they are not "
                            "consistent with the side's history; the set is unchanged");
            return nullptr;
    }
}

}  // namespace

// Checks every argument before allocating, so a bad one leaves no half-built object. In the
// format, white and start may be positional, and what follows the $ is keyword-only.
PyObject* info_set_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"white", "start", "max_size", "seed", "threads", nullptr};
    PyObject* white_object;
    PyObject* start = Py_None;
    Py_ssize_t max_size = 1000000;
    PyObject* seed_object = nullptr;
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$nO!i:InfoSet", const_cast<char**>(keywords), &white_object,
                                     &start, &max_size, &PyLong_Type, &seed_object, &threads))
        return nullptr;
    const auto white = bool_argument(white_object, "white");
    if (!white) return nullptr;
    if (max_size < 1 || max_size > kMaxSetSize) {
        PyErr_Format(PyExc_ValueError, "max_size must be from 1 to %zd, got %zd", kMaxSetSize, max_size);
        return nullptr;
    }
    // A negative or too large seed raises OverflowError here. The error value equals the largest
    // valid seed, 2^64 - 1, so the test below asks for a pending exception instead of comparing.
    const unsigned long long seed = seed_object ? PyLong_AsUnsignedLongLong(seed_object) : 0;
    if (PyErr_Occurred() || !check_threads(threads)) return nullptr;
    const auto position = start_position(start);
    if (!position) return nullptr;
    Ref self(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    InfoSetObject* object = as_info_set(self.get());
    // Set before anything can fail: if building the set throws, self is released through
    // info_set_dealloc, where deleting null does nothing.
    object->set = nullptr;
    object->threads = threads;
    object->borrow_flag = BorrowFlag{0};
    if (!translate_failures(
            [&] { object->set = new batch::InfoSet(*white ? White : Black, *position, std::size_t(max_size), seed); }))
        return nullptr;
    return self.release();
}

// The type is read before the memory is freed and its reference dropped last, since each instance
// of a heap type owns a reference to its type.
void info_set_dealloc(PyObject* self) {
    delete as_info_set(self)->set;
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// A refused hold gives -1 with RuntimeError set, which is how a length slot reports failure.
Py_ssize_t info_set_length(PyObject* self) {
    return held<Shared>(as_info_set(self), [](InfoSetObject& o) { return Py_ssize_t(o.set->size()); });
}

// Converts all three arguments before constructing the update, so a bad argument costs no search.
PyObject* info_set_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"own_move", "observation", "legal_moves", nullptr};
    PyObject *own_object, *observation, *legal_moves;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO:update", const_cast<char**>(keywords), &own_object,
                                     &observation, &legal_moves))
        return nullptr;
    // The exclusive hold covers the conversions too: a uci method that calls back into a method
    // needing a hold on this set gets RuntimeError.
    return held<Exclusive>(as_info_set(self), [&](InfoSetObject& o) -> PyObject* {
        std::optional<MoveRecord> own_move;
        if (own_object != Py_None) {
            own_move = move_argument(own_object, "own_move");
            if (!own_move) return nullptr;
        }
        const auto sighting = sighting_argument(observation, legal_moves, o.set->side());
        if (!sighting) return nullptr;
        // An optional lets the update be constructed inside the lambda, where a failure is
        // translated, and still be used after it.
        std::optional<batch::InfoSetUpdate> update;
        if (!translate_failures([&] { update.emplace(*o.set, own_move, *sighting); })) return nullptr;
        return run_update(o, *update);
    });
}

// Draws n positions with replacement, so n may exceed the size of the set and a position may occur
// twice: 10 games from a set of 3 is a valid request.
PyObject* info_set_sample(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"n", "seed", nullptr};
    Py_ssize_t n;
    PyObject* seed_object;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "nO!:sample", const_cast<char**>(keywords), &n, &PyLong_Type,
                                     &seed_object))
        return nullptr;
    if (n < 1 || n > kMaxGames) {
        PyErr_Format(PyExc_ValueError, "n must be from 1 to %zd, got %zd", kMaxGames, n);
        return nullptr;
    }
    const unsigned long long seed = PyLong_AsUnsignedLongLong(seed_object);
    if (PyErr_Occurred()) return nullptr;
    PyTypeObject* batch_class = batch_class_beside(self);
    if (!batch_class) return nullptr;
    return held<Shared>(as_info_set(self), [&](InfoSetObject& o) -> PyObject* {
        std::vector<SelfPlayGame> games;
        if (!translate_failures([&] { games.reserve(std::size_t(n)); })) return nullptr;
        // The generator depends only on the seed, so the same seed and n on an unchanged set draw
        // the same positions in the same order.
        batch::GameRng rng(seed, 0);
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (interrupted_at(i)) return nullptr;
            games.push_back(new_game(o.set->position(std::size_t(rng.below(o.set->size())))));
        }
        // The new batch owns the games and starts with this set's thread count; later updates of
        // the set do not reach it.
        return new_batch_object(batch_class, std::move(games), o.threads);
    });
}

PyObject* info_set_fens(PyObject* self, PyObject*) {
    return held<Shared>(as_info_set(self), [](InfoSetObject& o) -> PyObject* {
        const std::size_t n = o.set->size();
        // Refused before the list is allocated, so an oversized set costs nothing; exactly
        // kMaxFens positions still pass.
        if (n > kMaxFens) {
            PyErr_Format(PyExc_ValueError, "fens() writes at most %zu positions; the set holds %zu", kMaxFens, n);
            return nullptr;
        }
        Ref list(PyList_New(Py_ssize_t(n)));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            std::string text;
            if (!translate_failures([&] { text = write_fen(o.set->position(i)); })) return nullptr;
            PyObject* fen = PyUnicode_FromStringAndSize(text.data(), Py_ssize_t(text.size()));
            if (!fen) return nullptr;
            // The list takes over the reference to fen. Slots not yet filled are null, which a
            // list's deallocation accepts, so the early returns above may drop a partly filled
            // list.
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), fen);
        }
        return list.release();
    });
}

PyObject* info_set_contains(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"game", nullptr};
    PyObject* game;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:contains", const_cast<char**>(keywords), &game)) return nullptr;
    // as_game is an unchecked cast, so the exact type must be established first.
    if (!is_game(game)) {
        PyErr_Format(PyExc_TypeError, "contains() argument 'game' must be quelmora.SelfPlayGame, not '%s'",
                     Py_TYPE(game)->tp_name);
        return nullptr;
    }
    // Both objects are held, the set first and then the game; a refusal of either raises
    // RuntimeError. Unlike the constructor's start, a finished game is accepted here.
    return held<Shared>(as_info_set(self), [&](InfoSetObject& o) -> PyObject* {
        return held<Shared>(as_game(game), [&](const SelfPlayGame& g) -> PyObject* {
            return PyBool_FromLong(o.set->contains(g.position));
        });
    });
}

// Returns a new float32 array of shape (64, 13) holding each count divided by the size of the set:
// a count of 2 among 8 positions becomes 0.25.
PyObject* info_set_marginals(PyObject* self, PyObject*) {
    return held<Shared>(as_info_set(self), [](InfoSetObject& o) -> PyObject* {
        Ref numpy(PyImport_ImportModule("numpy"));
        if (!numpy) return nullptr;
        // The outer parentheses make the format one argument tuple, ((64, 13), "float32"), so the
        // shape arrives as a single argument.
        Ref array(PyObject_CallMethod(numpy.get(), "zeros", "((ii)s)", 64, 13, "float32"));
        if (!array) return nullptr;
        Buffer out;
        if (!out.acquire(array.get(), {"marginals", kFloat32, true, 2, {64, 13, 0}})) return nullptr;
        std::vector<std::uint64_t> counts(64 * 13);
        o.set->count_squares(counts.data());
        auto* shares = static_cast<float*>(out.data());
        const double total = double(o.set->size());
        // counts and the array share one flat order, so a single index serves both; the division
        // is done in double and rounded to float once.
        for (std::size_t i = 0; i < counts.size(); ++i) shares[i] = float(double(counts[i]) / total);
        return array.release();
    });
}

PyObject* info_set_exact(PyObject* self, void*) {
    return held<Shared>(as_info_set(self), [](InfoSetObject& o) { return PyBool_FromLong(o.set->exact()); });
}

PyObject* info_set_tried(PyObject* self, void*) {
    return held<Shared>(as_info_set(self),
                        [](InfoSetObject& o) { return PyLong_FromUnsignedLongLong(o.set->tried()); });
}

// Takes no hold, so it answers even while an update in another thread holds the set exclusively,
// when len() would raise RuntimeError.
PyObject* info_set_max_size(PyObject* self, void*) { return PyLong_FromSize_t(as_info_set(self)->set->max_size()); }

PyObject* info_set_white(PyObject* self, void*) { return PyBool_FromLong(as_info_set(self)->set->side() == White); }

PyObject* info_set_get_threads(PyObject* self, void*) {
    return held<Shared>(as_info_set(self), [](InfoSetObject& o) { return PyLong_FromLong(o.threads); });
}

// The value is converted before the hold is taken, so a bad one returns -1 without touching the
// object. The exclusive hold keeps the count from changing between the pieces of a running update,
// which reads it for each piece.
int info_set_set_threads(PyObject* self, PyObject* value, void*) {
    const std::optional<int> threads = threads_value(value);
    if (!threads) return -1;
    return held<Exclusive>(as_info_set(self), [threads](InfoSetObject& o) {
        o.threads = *threads;
        return 0;
    });
}

}  // namespace quelmora::binding
