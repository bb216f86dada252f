/*
 * Carries a batch step's Python arguments to the engine and its result back to Python. The calls
 * go in order: parse stores the objects, acquire turns them into held buffers and flags, choices
 * and outputs hand out raw pointers into those buffers, and accept turns the step's result into
 * success or a ValueError. The slots of items_ tie these together, with a null object marking an
 * argument that was not given. Since the pointers are borrowed, this object must outlive the step
 * that uses them.
 */
#include "binding/step_arguments.h"

#include <optional>

#include "batch/game_batch.h"
#include "binding/convert.h"
#include "binding/mask_buffers.h"
#include "core/movegen.h"
#include "learning/compact.h"

namespace quelmora::binding {

// The objects stored here are borrowed references, so the caller's args and kwargs must stay alive
// until acquire has run. The None rule starts at the observations: None for the choices stays an
// object and is checked as a buffer.
bool StepArguments::parse(PyObject* args, PyObject* kwargs, const char* format) {
    // This order must match the addresses passed below. The three flags have members of their own,
    // so a keyword's place here is not its index in items_.
    const char* keywords[] = {by_index_ ? "indices" : "choices",
                              "observations",
                              "oracle",
                              "compact",
                              "legal_mask",
                              "legal_actions",
                              "pad",
                              "counts",
                              "terminal",
                              "values",
                              "reset",
                              nullptr};
    if (by_index_) items_[kChoices].name = "argument 'indices'";
    if (!PyArg_ParseTupleAndKeywords(
            args, kwargs, format, const_cast<char**>(keywords), &items_[kChoices].object, &items_[kObservations].object,
            &oracle_object_, &items_[kCompact].object, &items_[kLegalMask].object, &items_[kLegalActions].object,
            &pad_object_, &items_[kCounts].object, &items_[kTerminal].object, &items_[kValues].object, &reset_object_))
        return false;
    // An output given as None is not given, as the keyword's default says.
    for (int k = kObservations; k < kCount; ++k)
        if (items_[k].object == Py_None) items_[k].object = nullptr;
    return true;
}

bool StepArguments::acquire(Py_ssize_t games) {
    std::optional<bool> flag = false;
    if (oracle_object_ && !(flag = bool_argument(oracle_object_, "oracle"))) return false;
    oracle_ = *flag;
    if (reset_object_ && !(flag = bool_argument(reset_object_, "reset"))) return false;
    reset_ = *flag;
    if (pad_object_ && !(flag = bool_argument(pad_object_, "pad"))) return false;
    pad_ = pad_object_ ? *flag : true;

    // Indexed by the enum, so the rows must keep its order. For 8 games the observations must be 8
    // x 64 x 35, while the row length of legal_actions is the caller's choice and is read back in
    // outputs.
    const BufferSpec specs[kCount] = {
        {items_[kChoices].name, kInt32 | kInt64, false, 1, {games, 0, 0}},
        {items_[kObservations].name, kFloat32 | kFloat16, true, 3, {games, 64, 35}},
        {items_[kCompact].name, kUInt8, true, 2, {games, kCompactBytes, 0}},
        {},  // the mask: acquire_mask
        {items_[kLegalActions].name, kInt32 | kInt16, true, 2, {games, kAnyExtent, 0}},
        {items_[kCounts].name, kInt32, true, 1, {games, 0, 0}},
        {items_[kTerminal].name, kBool | kUInt8, true, 1, {games, 0, 0}},
        {items_[kValues].name, kFloat32, true, 1, {games, 0, 0}},
    };
    for (int k = 0; k < kCount; ++k) {
        if (!given(k)) continue;
        Output& item = items_[k];
        if (!(k == kLegalMask ? acquire_mask(item.buffer, item.object, item.name, games)
                              : item.buffer.acquire(item.object, specs[k])))
            return false;
    }
    // Overlap can be judged only once every given buffer has its address and extents.
    return all_apart();
}

// Compares each pair once, at most 28 for the eight slots. Slot 0 takes part, so an output laid
// over the choices is refused too.
bool StepArguments::all_apart() const {
    for (int a = 0; a < kCount; ++a)
        for (int b = a + 1; b < kCount; ++b)
            if (given(a) && given(b) && !apart(items_[b].buffer, items_[b].name, items_[a].buffer, items_[a].name))
                return false;
    return true;
}

batch::StepChoices StepArguments::choices() const {
    return {data(kChoices), items_[kChoices].buffer.element() == kInt64, by_index_};
}

batch::StepOutputs StepArguments::outputs() const {
    batch::StepOutputs out;
    out.observations = data(kObservations);
    // The element type is asked only of a buffer that was given; otherwise the precision keeps its
    // default.
    if (given(kObservations) && items_[kObservations].buffer.element() == kFloat16)
        out.precision = batch::Precision::Float16;
    out.oracle = oracle_;
    out.compact = static_cast<std::uint8_t*>(data(kCompact));
    out.legal_mask = static_cast<std::uint8_t*>(data(kLegalMask));
    if (given(kLegalMask)) out.mask_layout = mask_layout(items_[kLegalMask].buffer);
    out.legal_actions = data(kLegalActions);
    if (given(kLegalActions)) {
        out.narrow_actions = items_[kLegalActions].buffer.element() == kInt16;
        // An array of shape (8, 64) gives a width of 64 moves a row.
        out.width = std::size_t(items_[kLegalActions].buffer.extent(1));
    }
    out.pad = pad_;
    out.counts = static_cast<std::int32_t*>(data(kCounts));
    out.terminal = static_cast<std::uint8_t*>(data(kTerminal));
    out.values = static_cast<float*>(data(kValues));
    out.reset = reset_;
    return out;
}

// Sets a Python exception on failure, so the caller must hold the GIL. A refusal means nothing was
// played, whereas after an overflow the games have already moved and the caller must not repeat
// the step.
bool StepArguments::accept(const batch::StepResult& result) const {
    const batch::Refusal& refused = result.refusal;
    if (refused && by_index_) {
        PyErr_Format(PyExc_ValueError,
                     "indices[%lld] = %lld names no legal move: game %lld has %zu legal moves and none has that "
                     "action index (-1 leaves it as it is); no game was changed",
                     (long long)refused.game, (long long)refused.choice, (long long)refused.game, refused.moves);
        return false;
    }
    if (refused) {
        PyErr_Format(PyExc_ValueError,
                     "choices[%lld] = %lld is out of range: game %lld has %zu legal moves (-1 leaves it as it is); "
                     "no game was changed",
                     (long long)refused.game, (long long)refused.choice, (long long)refused.game, refused.moves);
        return false;
    }
    // The overflow is a game number, and game 0 is a valid one, so only a negative value means
    // none.
    if (result.overflow >= 0) {
        // Reads the extent without asking given(), which relies on an overflow being reported only
        // when legal_actions was passed.
        const std::size_t width = std::size_t(items_[kLegalActions].buffer.extent(1));
        PyErr_Format(PyExc_ValueError,
                     "argument 'legal_actions': rows of %zu moves are too short for game %lld, which has %zu legal "
                     "moves after the step (GameBatch.MAX_MOVES = %zu always suffices); the step was played and "
                     "every output written, that row with its first %zu moves",
                     width, (long long)result.overflow, std::size_t(result.overflow_moves), kMaxMoves, width);
        return false;
    }
    return true;
}

}  // namespace quelmora::binding
