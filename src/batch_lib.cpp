// The module `quelmora_batch` and its one class, GameBatch: many games of the same core as
// quelmora.SelfPlayGame, stepped together, reading and writing arrays that the caller owns. The
// methods are in binding/batch_*.cpp; this file registers them and makes the module.
//
// The class lives in the module's state, made anew by each execution of the module, as the
// interpreter's own modules keep their classes; the game class is quelmora's, one per process
// (binding/game_api.h).
#include <Python.h>

#include "binding/arguments.h"
#include "binding/batch_bytes.h"
#include "binding/batch_methods.h"
#include "binding/batch_object.h"
#include "binding/game_api.h"
#include "binding/ref.h"
#include "binding/single_game.h"
#include "core/movegen.h"

namespace quelmora::binding {
namespace {

PyMethodDef batch_methods[] = {
    {"from_fens", as_method<from_fens>(), kArgs | METH_CLASS,
     "from_fens($cls, fens, threads=1)\n--\n\nOne game per FEN text, each as SelfPlayGame(fen) builds it."},
    {"from_games", as_method<from_games>(), kArgs | METH_CLASS,
     "from_games($cls, games, threads=1)\n--\n\nCopies of the SelfPlayGame objects, beliefs included."},
    {"game", as_method<game_at>(), kArgs, "game($self, index)\n--\n\nA new SelfPlayGame equal to game `index`."},
    {"write_observations", as_method<write_observations>(), kArgs,
     "write_observations($self, out, oracle=False)\n--\n\nEach game's encode_flattened(oracle) into float32 (N, 64, "
     "35)."},
    {"write_legal_mask", as_method<write_legal_mask>(), kArgs,
     "write_legal_mask($self, out)\n--\n\n1 at the action index of every legal move, into bool or uint8 (N, 4352)."},
    {"write_legal_actions", as_method<write_legal_actions>(), kArgs,
     "write_legal_actions($self, out, counts)\n--\n\nAction indices of the legal moves in move-list order, into "
     "int32 (N, M) padded with -1; the number of moves into int32 (N,)."},
    {"write_turns", as_method<write_turns>(), kArgs,
     "write_turns($self, out)\n--\n\nTrue where White is to move, into bool or uint8 (N,)."},
    {"write_terminal", as_method<write_terminal>(), kArgs,
     "write_terminal($self, out)\n--\n\nEach game's is_terminal(), into bool or uint8 (N,)."},
    {"write_values", as_method<write_values>(), kArgs,
     "write_values($self, out, player_is_white)\n--\n\nEach game's terminal_value(player_is_white), into float32 "
     "(N,)."},
    {"step", as_method<step>(), kArgs,
     "step($self, choices)\n--\n\nGame i plays move number choices[i] of its legal-move list (-1: no move)."},
    {"step_index", as_method<step_index>(), kArgs,
     "step_index($self, indices)\n--\n\nGame i plays its first legal move with action index indices[i] (-1: no "
     "move)."},
    {"reset", as_method<reset>(), kArgs,
     "reset($self, mask)\n--\n\nGames where mask is true start again from the standard start position."},
    {"random_playouts", as_method<random_playouts>(), kArgs,
     "random_playouts($self, seed, max_plies=None)\n--\n\nPlays every game to its end by uniform random moves, "
     "or for at most max_plies plies; returns the plies played."},
    {"to_bytes", batch_to_bytes, METH_NOARGS,
     "to_bytes($self)\n--\n\nThe games as bytes, in the format that from_bytes reads (docs/serialization.md)."},
    {"from_bytes", as_method<batch_from_bytes>(), kArgs | METH_CLASS,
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

struct ModuleState {
    PyObject* batch_class;
};

ModuleState* state_of(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

int add_constant(PyObject* cls, const char* name, std::size_t value) {
    Ref number(PyLong_FromSize_t(value));
    return number ? PyObject_SetAttrString(cls, name, number.get()) : -1;
}

int exec_module(PyObject* module) {
    if (!import_game_api()) return -1;
    Ref cls(PyType_FromModuleAndSpec(module, &batch_spec, nullptr));
    if (!cls || add_constant(cls.get(), "ACTIONS", batch::kMaskBytes) < 0 ||
        add_constant(cls.get(), "MAX_MOVES", kMaxMoves) < 0)
        return -1;
    state_of(module)->batch_class = Py_NewRef(cls.get());
    Ref all(Py_BuildValue("[ssssss]", "GameBatch", "write_observation", "write_legal_actions", "write_legal_mask",
                          "position_fen", "moves_for_index"));
    if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return -1;
    return PyModule_AddObjectRef(module, "GameBatch", cls.get());
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(state_of(module)->batch_class);
    return 0;
}

int clear_module(PyObject* module) {
    Py_CLEAR(state_of(module)->batch_class);
    return 0;
}

void free_module(void* module) { clear_module(static_cast<PyObject*>(module)); }

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_gil
    // Every batch guards itself, and its threads touch no Python object.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
#ifdef Py_mod_multiple_interpreters
    // The game class is one per process, which interpreters with a lock of their own cannot share.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quelmora_batch",
    "Batches of quelmora games stepped together in C++, reading and writing numpy arrays.",
    sizeof(ModuleState),
    single_game_functions,
    module_slots,
    traverse_module,
    clear_module,
    free_module,
};

}  // namespace
}  // namespace quelmora::binding

PyMODINIT_FUNC PyInit_quelmora_batch() { return PyModuleDef_Init(&quelmora::binding::module_def); }
