/*
 * Builds results out of Python libraries, importing chess or torch only when a call asks for it.
 * Each failed step returns null with an exception set, and the Refs release whatever was made so
 * far.
 */
#include "binding/libraries.h"

#include "binding/errors.h"
#include "binding/move_texts.h"
#include "binding/ref.h"
#include "binding/results.h"
#include "core/movegen.h"

namespace quelmora::binding {

PyObject* chess_moves(const Position& p) {
    // The import comes first, so that a missing library is reported even when there is no move.
    Ref chess(PyImport_ImportModule("chess"));
    // An interruption during the import stays pending instead of this error; null is returned
    // either way.
    if (!chess) return raise_value_error(kNeedChess);
    Ref move_class(PyObject_GetAttrString(chess.get(), "Move"));
    if (!move_class) return nullptr;
    Ref from_uci(PyObject_GetAttrString(move_class.get(), "from_uci"));
    if (!from_uci) return nullptr;

    const MoveList moves = legal_actions_internal(p);
    Ref list(PyList_New(Py_ssize_t(moves.size)));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < moves.size; ++i) {
        Ref text(move_text(moves.moves[i]));
        if (!text) return nullptr;
        PyObject* move = PyObject_CallOneArg(from_uci.get(), text.get());
        if (!move) return nullptr;
        // The list takes over the reference to move, so it is not released here. Slots not yet
        // filled are null, which the list's deallocation accepts after an early return.
        PyList_SET_ITEM(list.get(), Py_ssize_t(i), move);
    }
    return list.release();
}

PyObject* observation_tensor(const Observation& values) {
    Ref torch(PyImport_ImportModule("torch"));
    if (!torch) return raise_value_error(kNeedTorch);
    Ref tensor(PyObject_GetAttrString(torch.get(), "tensor"));
    if (!tensor) return nullptr;
    Ref keywords(PyDict_New());
    if (!keywords) return nullptr;
    Ref float32(PyObject_GetAttrString(torch.get(), "float32"));
    // Without dtype, torch.tensor would infer the element type from the data.
    if (!float32 || PyDict_SetItemString(keywords.get(), "dtype", float32.get()) < 0) return nullptr;

    Ref rows(observation_rows(values));
    if (!rows) return nullptr;
    Ref arguments(PyTuple_Pack(1, rows.get()));
    if (!arguments) return nullptr;
    return PyObject_Call(tensor.get(), arguments.get(), keywords.get());
}

}  // namespace quelmora::binding
