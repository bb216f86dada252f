/*
 * Module functions that read or step one game, writing into buffers the caller supplies or
 * returning Python values. Each entry of the table at the end, except expand_compact, goes through
 * the function template, which binds the arguments into a fixed array, checks that the first is a
 * game and runs a body under a hold on it. The bodies find their arguments by slot number, so the
 * name arrays and the slots they read must agree. Outputs are checked before they are written, and
 * step_index checks all of its own before it plays the move.
 */
#include "binding/single_game.h"

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "batch/game_step.h"
#include "binding/arguments.h"
#include "binding/buffers.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/expand.h"
#include "binding/game_object.h"
#include "binding/held.h"
#include "binding/move_texts.h"
#include "binding/ref.h"
#include "core/movegen.h"
#include "core/write_fen.h"
#include "learning/action_index.h"
#include "learning/compact.h"
#include "learning/observation.h"
#include "quelmora_batch_docstrings.h"

namespace quelmora::binding {
namespace {

// `object` as a game, or null with TypeError set: the one place that decides what is a game.
GameObject* game_argument(PyObject* object, const char* function) {
    if (is_game(object)) return as_game(object);
    PyErr_Format(PyExc_TypeError, "%s() argument 'game' must be quelmora.SelfPlayGame, not '%s'", function,
                 Py_TYPE(object)->tp_name);
    return nullptr;
}

PyObject* observation_body(const SelfPlayGame& g, PyObject** values) {
    // A null slot means oracle was omitted and counts as false; an empty optional means the
    // conversion failed, which ends the call before the buffer is taken.
    auto oracle = values[2] ? bool_argument(values[2], "oracle") : std::optional<bool>(false);
    if (!oracle) return nullptr;
    Buffer out;
    // Both accepted shapes hold the same 64 * 35 = 2240 floats in the same order, so the encoder
    // needs no knowledge of which one the caller passed.
    if (!out.acquire(values[1], {"argument 'out'", kFloat32, true, 1, {kObservationSize, 0, 0}},
                     {"argument 'out'", kFloat32, true, 2, {64, kChannels, 0}}))
        return nullptr;
    // Built in place: the encoder's result is the buffer itself.
    new (out.data()) Observation(encode_flat_with_oracle(g, *oracle));
    return Py_NewRef(values[1]);
}

PyObject* compact_body(const SelfPlayGame& g, PyObject** values) {
    auto oracle = values[2] ? bool_argument(values[2], "oracle") : std::optional<bool>(false);
    if (!oracle) return nullptr;
    Buffer out;
    // Only the flat shape is accepted here, unlike the observation's two.
    if (!out.acquire(values[1], {"argument 'out'", kUInt8, true, 1, {kCompactBytes, 0, 0}})) return nullptr;
    encode_compact(g, observed_squares(g, *oracle), static_cast<std::uint8_t*>(out.data()));
    return Py_NewRef(values[1]);
}

PyObject* legal_actions_body(const SelfPlayGame& g, PyObject** values) {
    Buffer out;
    // Any length passes at this point, because the length needed depends on the position and is
    // known only once the moves are generated.
    if (!out.acquire(values[1], {"argument 'out'", kInt32, true, 1, {kAnyExtent, 0, 0}})) return nullptr;
    const MoveList moves = legal_actions_internal(g.position);
    const std::size_t width = std::size_t(out.extent(0));
    // Compared before the first write, so that a refusal leaves out untouched: with 20 legal moves
    // and 10 entries, nothing is stored and ValueError is raised.
    if (moves.size > width) {
        PyErr_Format(PyExc_ValueError,
                     "argument 'out': the game has %zu legal moves, more than the %zu entries of out "
                     "(GameBatch.MAX_MOVES = %zu always suffices); nothing was written",
                     moves.size, width, kMaxMoves);
        return nullptr;
    }
    // Only the first entries: the count says where they end, and a row of MAX_MOVES would
    // otherwise cost more to fill than the moves themselves.
    auto* row = static_cast<std::int32_t*>(out.data());
    const Colour side = g.position.side_to_move;
    for (std::size_t j = 0; j < moves.size; ++j) row[j] = action_index(side, moves.moves[j]);
    // The count is returned rather than out, since entries past it keep whatever they held before
    // and the caller has no other way to find the end.
    return PyLong_FromSize_t(moves.size);
}

PyObject* legal_mask_body(const SelfPlayGame& g, PyObject** values) {
    Buffer out;
    // One writer serves both element types, because the bytes 0 and 1 stored below are valid as
    // bool and as uint8.
    if (!out.acquire(values[1], {"argument 'out'", kBool | kUInt8, true, 1, {kActionCount, 0, 0}})) return nullptr;
    auto* mask = static_cast<std::uint8_t*>(out.data());
    // The loop below only sets bytes, so marks left by an earlier position have to be cleared
    // first. Moves that share an index set the same byte again.
    std::memset(mask, 0, kActionCount);
    const Colour side = g.position.side_to_move;
    for (MoveRecord move : legal_actions_internal(g.position)) mask[action_index(side, move)] = 1;
    return Py_NewRef(values[1]);
}

PyObject* fen_body(const SelfPlayGame& g, PyObject**) {
    const std::string fen = write_fen(g.position);
    return PyUnicode_FromStringAndSize(fen.data(), Py_ssize_t(fen.size()));
}

PyObject* moves_for_index_body(const SelfPlayGame& g, PyObject** values) {
    // Read before __index__ runs: Python code there may read this game, but cannot change it.
    const Colour side = g.position.side_to_move;
    Ref number(PyNumber_Index(values[1]));
    if (!number) return nullptr;
    const long long index = PyLong_AsLongLong(number.get());
    if (index == -1 && PyErr_Occurred()) PyErr_Clear();  // too large either way: refused below
    // This also catches the -1 left by a failed conversion, so a huge integer gets the same
    // ValueError as any other index out of range, printed in full from the Python object.
    if (index < 0 || index >= kActionCount) {
        PyErr_Format(PyExc_ValueError, "index must be from 0 to %d, got %R", kActionCount - 1, number.get());
        return nullptr;
    }
    // Stays empty when the index is in range but no legal move has it, which is a normal result
    // and not an error.
    Ref moves(PyList_New(0));
    if (!moves) return nullptr;
    for (MoveRecord move : legal_actions_internal(g.position)) {
        // The index is matched by computing it for every legal move, so the list holds all moves
        // that share it, in the order they were generated.
        if (action_index(side, move) != index) continue;
        Ref text(move_text(move));
        // PyList_Append takes a reference of its own, so the Ref still has to drop the one from
        // move_text.
        if (!text || PyList_Append(moves.get(), text.get()) < 0) return nullptr;
    }
    return moves.release();
}

// An output that the caller left out, by omitting it or by passing None.
bool given(const PyObject* object) { return object && object != Py_None; }

// The outputs of step_index, checked before anything is played, as GameBatch.step_index checks its own.
class StepOutputs {
public:
    // values[2..5]: observation, oracle, compact, legal_actions.
    bool acquire(PyObject** values) {
        // Only a null slot counts as omitted here; None is handed to bool_argument, whereas for
        // the three outputs None means left out.
        auto oracle = values[3] ? bool_argument(values[3], "oracle") : std::optional<bool>(false);
        if (!oracle) return false;
        outputs_.oracle = *oracle;
        if (given(values[2]) &&
            !observation_.acquire(values[2], {kObservationName, kFloat32, true, 1, {kObservationSize, 0, 0}},
                                  {kObservationName, kFloat32, true, 2, {64, kChannels, 0}}))
            return false;
        if (given(values[4]) && !compact_.acquire(values[4], {kCompactName, kUInt8, true, 1, {kCompactBytes, 0, 0}}))
            return false;
        if (given(values[5]) && !actions_.acquire(values[5], {kActionsName, kInt32, true, 1, {kAnyExtent, 0, 0}}))
            return false;
        // No two outputs may share memory.
        const Buffer* const buffers[] = {&observation_, &compact_, &actions_};
        const PyObject* const objects[] = {values[2], values[4], values[5]};
        const char* const names[] = {kObservationName, kCompactName, kActionsName};
        // Visits the pairs (0, 1), (0, 2) and (1, 2), skipping any with an output left out.
        // Overlapping outputs would overwrite each other's results.
        for (int a = 0; a < 3; ++a)
            for (int b = a + 1; b < 3; ++b)
                if (given(objects[a]) && given(objects[b]) && !apart(*buffers[b], names[b], *buffers[a], names[a]))
                    return false;
        // These pointers are borrowed from the Buffer members, so they may be used only while this
        // object lives.
        outputs_.observation = static_cast<float*>(observation_.data());
        outputs_.compact = static_cast<std::uint8_t*>(compact_.data());
        outputs_.legal_actions = static_cast<std::int32_t*>(actions_.data());
        outputs_.width = given(values[5]) ? std::size_t(actions_.extent(0)) : 0;
        return true;
    }

    const batch::GameOutputs& outputs() const { return outputs_; }

private:
    static constexpr const char* kObservationName = "argument 'observation'";
    static constexpr const char* kCompactName = "argument 'compact'";
    static constexpr const char* kActionsName = "argument 'legal_actions'";

    Buffer observation_, compact_, actions_;
    batch::GameOutputs outputs_;
};

PyObject* step_index_body(SelfPlayGame& g, PyObject** values) {
    Ref number(PyNumber_Index(values[1]));
    if (!number) return nullptr;
    // On overflow the call returns -1 without an exception and sets the flag, so the flag is what
    // tells a huge number from a real -1.
    int overflow = 0;
    long long index = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    // Without this, 2**70 would arrive as -1, the index that leaves the game as it is, and would
    // pass silently instead of being refused.
    if (overflow) index = kActionCount;  // an index of no move, as any other out of range
    StepOutputs outputs;
    // Must come before step_by_index: once the move is played, a bad buffer could no longer be
    // reported with the game unchanged.
    if (!outputs.acquire(values)) return nullptr;
    const batch::GameStep step = batch::step_by_index(g, index, outputs.outputs());
    if (step.refused) {
        PyErr_Format(PyExc_ValueError,
                     "index %R names no legal move: the game has %zu legal moves and none has that action index "
                     "(-1 leaves it as it is); the game was not changed",
                     number.get(), step.moves);
        return nullptr;
    }
    // Unlike write_legal_actions, this error comes after the move was played. A caller who catches
    // it must not repeat the call to get the list, as that would try to play a further move.
    if (!step.fits) {
        const std::size_t width = outputs.outputs().width;
        PyErr_Format(PyExc_ValueError,
                     "argument 'legal_actions': %zu entries are too few for the %zu legal moves after the move "
                     "(GameBatch.MAX_MOVES = %zu always suffices); the move was played and every output written, "
                     "legal_actions with its first %zu moves",
                     width, step.moves, kMaxMoves, width);
        return nullptr;
    }
    return PyLong_FromSize_t(step.moves);
}

constexpr const char* kObservationNames[] = {"game", "out", "oracle"};
constexpr const char* kOutNames[] = {"game", "out"};
constexpr const char* kGameNames[] = {"game"};
constexpr const char* kIndexNames[] = {"game", "index"};
constexpr Wording kParser = Wording::ArgumentParser;
constexpr Signature kWriteObservation{nullptr, "write_observation", kObservationNames, 3, 2, kParser};
constexpr Signature kWriteCompact{nullptr, "write_compact", kObservationNames, 3, 2, kParser};
constexpr Signature kWriteLegalActions{nullptr, "write_legal_actions", kOutNames, 2, 2, kParser};
constexpr Signature kWriteLegalMask{nullptr, "write_legal_mask", kOutNames, 2, 2, kParser};
constexpr Signature kPositionFen{nullptr, "position_fen", kGameNames, 1, 1, kParser};
constexpr Signature kMovesForIndex{nullptr, "moves_for_index", kIndexNames, 2, 2, kParser};
// The order fixes the slots: StepOutputs reads observation from 2, oracle from 3, compact from 4
// and legal_actions from 5.
constexpr const char* kStepNames[] = {"game", "index", "observation", "oracle", "compact", "legal_actions"};
constexpr Signature kStepIndex{nullptr, "step_index", kStepNames, 6, 2, kParser, 2};
// The size of the argument array in function, set by step_index's six names; raise it for a longer
// signature.
constexpr int kMostParameters = 6;

// A module function: binds the arguments, checks the game and runs body(game, values) under its
// hold of kind Kind (Shared for the functions that read the game, Exclusive for step_index);
// values[0] is the game itself.
template <const Signature& S, auto body, typename Kind = Shared>
PyObject* function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static_assert(S.count <= kMostParameters);
    PyObject* values[kMostParameters];
    if (!bind_fastcall(S, args, nargs, kwnames, values)) return nullptr;
    GameObject* game = game_argument(values[0], S.function);
    if (!game) return nullptr;
    // The lambda refers to the local array, so the body has to run before this function returns.
    return held<Kind>(game, [&values](SelfPlayGame& g) { return body(g, values); });
}

using quelmora_batch_docstrings::doc;

}  // namespace

// Shared is the default hold, and the template's lambda takes a mutable game whatever the hold, so
// the compiler will not object if a body that changes the game is listed without Exclusive. The
// null entry ends the table.
PyMethodDef single_game_functions[] = {
    {"write_observation", as_method<function<kWriteObservation, observation_body>>(), kFastCall,
     doc("write_observation")},
    {"write_compact", as_method<function<kWriteCompact, compact_body>>(), kFastCall, doc("write_compact")},
    {"write_legal_actions", as_method<function<kWriteLegalActions, legal_actions_body>>(), kFastCall,
     doc("write_legal_actions")},
    {"write_legal_mask", as_method<function<kWriteLegalMask, legal_mask_body>>(), kFastCall, doc("write_legal_mask")},
    {"expand_compact", as_method<expand_compact>(), kFastCall, doc("expand_compact")},
    {"position_fen", as_method<function<kPositionFen, fen_body>>(), kFastCall, doc("position_fen")},
    {"moves_for_index", as_method<function<kMovesForIndex, moves_for_index_body>>(), kFastCall, doc("moves_for_index")},
    {"step_index", as_method<function<kStepIndex, step_index_body, Exclusive>>(), kFastCall, doc("step_index")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace quelmora::binding
