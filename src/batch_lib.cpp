// The module `quelmora_batch` and its classes: GameBatch, many games of the same core as
// quelmora.SelfPlayGame, stepped together, reading and writing arrays that the caller owns, and
// InfoSet, the positions one side considers possible. The methods are in binding/batch_*.cpp and
// binding/info_set_object.cpp; this file registers them and makes the module.
//
// The classes live in the module's state, made anew by each execution of the module, as the
// interpreter's own modules keep their classes; the game class is quelmora's, one per process
// (binding/game_api.h).
#include <Python.h>

#include "batch/serialize.h"
#include "binding/arguments.h"
#include "binding/batch_bots.h"
#include "binding/batch_bytes.h"
#include "binding/batch_methods.h"
#include "binding/batch_module.h"
#include "binding/batch_object.h"
#include "binding/expand.h"
#include "binding/game_api.h"
#include "binding/info_set_object.h"
#include "binding/ref.h"
#include "binding/single_game.h"
#include "core/fen.h"
#include "core/movegen.h"
#include "learning/action_index.h"
#include "learning/compact.h"
#include "learning/observation.h"
#include "quelmora_batch_docstrings.h"

namespace quelmora::binding {
namespace {

// The docstrings, from src/quelmora_batch.pyi.
using quelmora_batch_docstrings::doc;

PyMethodDef batch_methods[] = {
    {"from_fens", as_method<from_fens>(), kArgs | METH_CLASS, doc("GameBatch.from_fens")},
    {"from_games", as_method<from_games>(), kArgs | METH_CLASS, doc("GameBatch.from_games")},
    {"game", as_method<game_at>(), kArgs, doc("GameBatch.game")},
    {"write_observations", as_method<write_observations>(), kArgs, doc("GameBatch.write_observations")},
    {"write_compact", as_method<write_compact>(), kArgs, doc("GameBatch.write_compact")},
    {"expand_compact", as_method<batch_expand_compact>(), kFastCall, doc("GameBatch.expand_compact")},
    {"write_legal_mask", as_method<write_legal_mask>(), kArgs, doc("GameBatch.write_legal_mask")},
    {"write_legal_actions", as_method<write_legal_actions>(), kArgs, doc("GameBatch.write_legal_actions")},
    {"write_turns", as_method<write_turns>(), kArgs, doc("GameBatch.write_turns")},
    {"write_terminal", as_method<write_terminal>(), kArgs, doc("GameBatch.write_terminal")},
    {"write_values", as_method<write_values>(), kArgs, doc("GameBatch.write_values")},
    {"step", as_method<step>(), kArgs, doc("GameBatch.step")},
    {"step_index", as_method<step_index>(), kArgs, doc("GameBatch.step_index")},
    {"step_async", as_method<step_async>(), kArgs, doc("GameBatch.step_async")},
    {"wait", wait_step, METH_NOARGS, doc("GameBatch.wait")},
    {"reset", as_method<reset>(), kArgs, doc("GameBatch.reset")},
    {"random_playouts", as_method<random_playouts>(), kArgs, doc("GameBatch.random_playouts")},
    {"to_bytes", batch_to_bytes, METH_NOARGS, doc("GameBatch.to_bytes")},
    {"from_bytes", as_method<batch_from_bytes>(), kArgs | METH_CLASS, doc("GameBatch.from_bytes")},
    {"__reduce__", batch_reduce, METH_NOARGS, doc("GameBatch.__reduce__")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef batch_properties[] = {
    {"threads", get_threads, set_threads, doc("GameBatch.threads"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot batch_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc("GameBatch"))},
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

PyMethodDef info_set_methods[] = {
    {"update", as_method<info_set_update>(), kArgs, doc("InfoSet.update")},
    {"sample", as_method<info_set_sample>(), kArgs, doc("InfoSet.sample")},
    {"fens", info_set_fens, METH_NOARGS, doc("InfoSet.fens")},
    {"contains", as_method<info_set_contains>(), kArgs, doc("InfoSet.contains")},
    {"marginals", info_set_marginals, METH_NOARGS, doc("InfoSet.marginals")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef info_set_properties[] = {
    {"exact", info_set_exact, nullptr, doc("InfoSet.exact"), nullptr},
    {"max_size", info_set_max_size, nullptr, doc("InfoSet.max_size"), nullptr},
    {"white", info_set_white, nullptr, doc("InfoSet.white"), nullptr},
    {"tried", info_set_tried, nullptr, doc("InfoSet.tried"), nullptr},
    {"threads", info_set_get_threads, info_set_set_threads, doc("InfoSet.threads"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot info_set_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc("InfoSet"))},
    {Py_tp_new, reinterpret_cast<void*>(info_set_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(info_set_dealloc)},
    {Py_tp_methods, info_set_methods},
    {Py_tp_getset, info_set_properties},
    {Py_sq_length, reinterpret_cast<void*>(info_set_length)},
    {0, nullptr},
};

// An instance holds no Python references either.
PyType_Spec info_set_spec = {
    "quelmora_batch.InfoSet", int(sizeof(InfoSetObject)), 0, Py_TPFLAGS_DEFAULT, info_set_slots,
};

BatchModuleState* state_of(PyObject* module) { return batch_module_state(module); }

int add_constant(PyObject* cls, const char* name, std::size_t value) {
    Ref number(PyLong_FromSize_t(value));
    return number ? PyObject_SetAttrString(cls, name, number.get()) : -1;
}

// COMPACT_SHAPE, the shape of one compact row, and COMPACT_DTYPE, numpy's name of its elements.
int add_compact_constants(PyObject* cls) {
    Ref shape(Py_BuildValue("(n)", Py_ssize_t(kCompactBytes)));
    Ref dtype(PyUnicode_FromString("uint8"));
    if (!shape || !dtype || PyObject_SetAttrString(cls, "COMPACT_SHAPE", shape.get()) < 0) return -1;
    return PyObject_SetAttrString(cls, "COMPACT_DTYPE", dtype.get());
}

// The module's integer constants, each the definition that the C++ code itself uses, so that
// Python reads the observation's layout, the action count and the record's version from here.
struct IntConstant {
    const char* name;
    long value;
};

constexpr IntConstant int_constants[] = {
    {"ACTIONS", kActionCount},
    {"RECORD_VERSION", long(batch::kFormatVersion)},
    {"CHANNELS", kChannels},
    {"OWN_PIECES", kVisibleOwn},
    {"ENEMY_PIECES", kVisibleEnemy},
    {"EMPTY", kVisibleEmpty},
    {"FOG", kNotVisible},
    {"BELIEF", kBelievedOwn},
    {"BELIEF_EMPTY", kBelievedEmpty},
    {"STALENESS", kStaleness},
    {"CASTLING", kOwnKingside},
    {"MATERIAL", kEnemyMissing},
};

// The belief channels are read as one group of twelve: own pieces, then the opponent's.
static_assert(kBelievedEnemy == kBelievedOwn + 6 && kOwnQueenside == kOwnKingside + 1);

int add_module_constants(PyObject* module) {
    for (const IntConstant& constant : int_constants)
        if (PyModule_AddIntConstant(module, constant.name, constant.value) < 0) return -1;
    Ref start(PyUnicode_FromStringAndSize(kStartFen.data(), Py_ssize_t(kStartFen.size())));
    return start ? PyModule_AddObjectRef(module, "START_FEN", start.get()) : -1;
}

constexpr const char* public_names[] = {
    "GameBatch",           "InfoSet",          "write_observation", "write_compact",   "expand_compact",
    "write_legal_actions", "write_legal_mask", "position_fen",      "moves_for_index", "seed_bot_streams",
    "choose_random",       "choose_greedy",    "step_index",        "START_FEN",
};

// __all__: the classes, the functions and every constant.
int add_all(PyObject* module) {
    Ref all(PyList_New(0));
    if (!all) return -1;
    auto append = [&](const char* name) {
        Ref text(PyUnicode_FromString(name));
        return text && PyList_Append(all.get(), text.get()) == 0;
    };
    for (const char* name : public_names)
        if (!append(name)) return -1;
    for (const IntConstant& constant : int_constants)
        if (!append(constant.name)) return -1;
    return PyModule_AddObjectRef(module, "__all__", all.get());
}

int exec_module(PyObject* module) {
    if (!import_game_api() || add_module_constants(module) < 0) return -1;
    Ref cls(PyType_FromModuleAndSpec(module, &batch_spec, nullptr));
    if (!cls || add_constant(cls.get(), "ACTIONS", batch::kMaskBytes) < 0 ||
        add_constant(cls.get(), "MAX_MOVES", kMaxMoves) < 0 || add_compact_constants(cls.get()) < 0)
        return -1;
    state_of(module)->batch_class = Py_NewRef(cls.get());
    Ref info_set(PyType_FromModuleAndSpec(module, &info_set_spec, nullptr));
    if (!info_set) return -1;
    state_of(module)->info_set_class = Py_NewRef(info_set.get());
    if (PyModule_AddFunctions(module, bot_functions) < 0 || add_all(module) < 0) return -1;
    if (PyModule_AddObjectRef(module, "InfoSet", info_set.get()) < 0) return -1;
    return PyModule_AddObjectRef(module, "GameBatch", cls.get());
}

int traverse_module(PyObject* module, visitproc visit, void* arg) {
    Py_VISIT(state_of(module)->batch_class);
    Py_VISIT(state_of(module)->info_set_class);
    return 0;
}

int clear_module(PyObject* module) {
    Py_CLEAR(state_of(module)->batch_class);
    Py_CLEAR(state_of(module)->info_set_class);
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
    PyModuleDef_HEAD_INIT,    "quelmora_batch",      doc("module"),
    sizeof(BatchModuleState), single_game_functions, module_slots,
    traverse_module,          clear_module,          free_module,
};

}  // namespace
}  // namespace quelmora::binding

PyMODINIT_FUNC PyInit_quelmora_batch() { return PyModuleDef_Init(&quelmora::binding::module_def); }
