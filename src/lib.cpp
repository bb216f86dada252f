// The module `quelmora` and its one class, SelfPlayGame.
//
// Every call on a game runs the same steps: bind the arguments, take the game's borrow guard
// (exclusive for `apply`, shared for everything else) by held(), convert the argument values,
// run the game's operation, build the result, release the guard. The interpreter's descriptors
// have already checked that the receiver is a SelfPlayGame.
#include <Python.h>

#include <atomic>

#include "binding/arguments.h"
#include "binding/convert.h"
#include "binding/errors.h"
#include "binding/game_api.h"
#include "binding/game_object.h"
#include "binding/held.h"
#include "binding/libraries.h"
#include "binding/move_texts.h"
#include "binding/publish.h"
#include "binding/ref.h"
#include "binding/results.h"
#include "core/fen.h"
#include "core/movegen.h"
#include "core/uci.h"
#include "game/game.h"
#include "learning/action_index.h"
#include "learning/observation.h"
#include "quelmora_docstrings.h"

namespace quelmora::binding {
namespace {

// The class object: made on the module's first execution and kept for the life of the process.
std::atomic<PyObject*> game_class{nullptr};

PyObject* game_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* board;
    if (!bind_tuple({"__new__", "board", false}, args, kwargs, &board)) return nullptr;
    auto fen = board_fen(board);
    if (!fen) return nullptr;
    auto position = parse_fen(fen.view);
    if (!position) return raise_value_error(kInvalidFen);
    // The record is finished before the object exists, so no other code can see it half-built.
    return new_game_object(type, new_game(*position));
}

void game_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_turn(PyObject* self, void*) {
    return held<Shared>(as_game(self),
                        [](const SelfPlayGame& g) { return PyBool_FromLong(g.position.side_to_move == White); });
}

PyObject* get_board(PyObject* self, void*) {
    return held<Shared>(as_game(self), [](const SelfPlayGame& g) { return board_rows(g.position); });
}

PyObject* castle_eligible(PyObject* self, PyObject*) {
    return held<Shared>(as_game(self), [](const SelfPlayGame& g) {
        auto [kingside, queenside] = quelmora::castle_eligible(g);
        return PyTuple_Pack(2, kingside ? Py_True : Py_False, queenside ? Py_True : Py_False);
    });
}

PyObject* clone(PyObject* self, PyObject*) {
    return held<Shared>(as_game(self), [self](const SelfPlayGame& g) { return new_game_object(Py_TYPE(self), g); });
}

PyObject* current_player(PyObject* self, PyObject* unused) { return get_turn(self, unused); }

PyObject* legal_actions(PyObject* self, PyObject*) {
    return held<Shared>(as_game(self), [](const SelfPlayGame& g) { return chess_moves(g.position); });
}

PyObject* legal_actions_uci(PyObject* self, PyObject*) {
    return held<Shared>(as_game(self), [](const SelfPlayGame& g) { return legal_move_texts(g.position); });
}

PyObject* apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* action;
    if (!bind_fastcall({"apply", "action", true}, args, nargs, kwnames, &action)) return nullptr;
    return held<Exclusive>(as_game(self), [action](SelfPlayGame& g) -> PyObject* {
        auto text = uci_from_py(action);
        if (!text) return nullptr;
        auto move = parse_uci_move(text.view);
        // A move from an empty square is refused like unreadable text, and changes nothing.
        if (!move || quelmora::apply(g, *move) == ApplyResult::EmptySource) return raise_value_error(kInvalidUci);
        Py_RETURN_NONE;
    });
}

PyObject* is_terminal(PyObject* self, PyObject*) {
    return held<Shared>(as_game(self), [](const SelfPlayGame& g) { return PyBool_FromLong(quelmora::is_terminal(g)); });
}

PyObject* terminal_value(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* argument;
    if (!bind_fastcall({"terminal_value", "player_is_white", true}, args, nargs, kwnames, &argument)) return nullptr;
    return held<Shared>(as_game(self), [argument](const SelfPlayGame& g) -> PyObject* {
        auto white = bool_argument(argument, "player_is_white");
        if (!white) return nullptr;
        return PyFloat_FromDouble(quelmora::terminal_value(g, *white));
    });
}

// The observation for `encode` and `encode_flattened`, built into a result by `make`.
template <typename Make>
PyObject* encode_with(const char* method, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      Make make) {
    PyObject* argument;
    if (!bind_fastcall({method, "oracle", false}, args, nargs, kwnames, &argument)) return nullptr;
    return held<Shared>(as_game(self), [argument, make](const SelfPlayGame& g) -> PyObject* {
        auto oracle = argument ? bool_argument(argument, "oracle") : std::optional<bool>(false);
        if (!oracle) return nullptr;
        return make(encode_flat_with_oracle(g, *oracle));
    });
}

PyObject* encode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return encode_with("encode", self, args, nargs, kwnames,
                       [](const Observation& o) { return observation_tensor(o); });
}

PyObject* encode_flattened(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return encode_with("encode_flattened", self, args, nargs, kwnames,
                       [](const Observation& o) { return observation_list(o); });
}

PyObject* action_index(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* action;
    if (!bind_fastcall({"action_index", "action", true}, args, nargs, kwnames, &action)) return nullptr;
    return held<Shared>(as_game(self), [action](const SelfPlayGame& g) -> PyObject* {
        // Read before `uci` runs: Python code there may read this game, but cannot change it.
        const Colour side = g.position.side_to_move;
        auto text = uci_from_py(action);
        if (!text) return nullptr;
        auto move = parse_uci_move(text.view);
        if (!move) return raise_value_error(kInvalidUci);
        return PyLong_FromLong(quelmora::action_index(side, *move));
    });
}

// The docstrings, from src/quelmora.pyi: each method's is its text signature alone.
using quelmora_docstrings::doc;

PyMethodDef game_methods[] = {
    {"castle_eligible", castle_eligible, METH_NOARGS, doc("SelfPlayGame.castle_eligible")},
    {"clone", clone, METH_NOARGS, doc("SelfPlayGame.clone")},
    {"current_player", current_player, METH_NOARGS, doc("SelfPlayGame.current_player")},
    {"legal_actions", legal_actions, METH_NOARGS, doc("SelfPlayGame.legal_actions")},
    {"legal_actions_uci", legal_actions_uci, METH_NOARGS, doc("SelfPlayGame.legal_actions_uci")},
    {"apply", as_method<apply>(), kFastCall, doc("SelfPlayGame.apply")},
    {"is_terminal", is_terminal, METH_NOARGS, doc("SelfPlayGame.is_terminal")},
    {"terminal_value", as_method<terminal_value>(), kFastCall, doc("SelfPlayGame.terminal_value")},
    {"encode", as_method<encode>(), kFastCall, doc("SelfPlayGame.encode")},
    {"encode_flattened", as_method<encode_flattened>(), kFastCall, doc("SelfPlayGame.encode_flattened")},
    {"action_index", as_method<action_index>(), kFastCall, doc("SelfPlayGame.action_index")},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef game_properties[] = {
    {"turn", get_turn, nullptr, doc("SelfPlayGame.turn"), nullptr},
    {"board", get_board, nullptr, doc("SelfPlayGame.board"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot game_slots[] = {
    {Py_tp_doc, const_cast<char*>(doc("SelfPlayGame"))},
    {Py_tp_new, reinterpret_cast<void*>(game_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(game_dealloc)},
    {Py_tp_methods, game_methods},
    {Py_tp_getset, game_properties},
    {0, nullptr},
};

// The class claims no module of its own: it reports itself as builtins.SelfPlayGame. No base-type flag
// (it cannot be subclassed), no instance dict, weak references or garbage-collector support: an
// instance holds no Python references.
PyType_Spec game_spec = {
    "builtins.SelfPlayGame", int(sizeof(GameObject)), 0, Py_TPFLAGS_DEFAULT, game_slots,
};

// The class, with the move texts it hands out, made on first use.
PyObject* get_game_class() {
    if (PyObject* existing = game_class.load(std::memory_order_acquire)) return existing;
    if (!make_move_texts()) return nullptr;
    return publish_once(game_class, PyType_FromSpec(&game_spec));
}

int add_to_all(PyObject* module) {
    Ref all(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = Ref(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
    }
    Ref name(PyUnicode_FromString("SelfPlayGame"));
    if (!name) return -1;
    Ref appended(PyObject_CallMethod(all.get(), "append", "O", name.get()));
    return appended ? 0 : -1;
}

int exec_module(PyObject* module) {
    if (!PyModule_Check(module)) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyModule'", Py_TYPE(module)->tp_name);
        return -1;
    }
    PyObject* cls = get_game_class();
    if (!cls || add_to_all(module) < 0) return -1;
    // The class for quelmora_batch, which must not trust the public name (see game_api.h).
    Ref api(new_game_api_capsule(reinterpret_cast<PyTypeObject*>(cls)));
    if (!api || PyModule_AddObjectRef(module, "_C_API", api.get()) < 0) return -1;
    return PyModule_AddObjectRef(module, "SelfPlayGame", cls);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
#ifdef Py_mod_gil
    // Every game guards itself, and nothing else is shared between threads.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
#ifdef Py_mod_multiple_interpreters
    // The class object is one per process, which interpreters with a lock of their own cannot share.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "quelmora", doc("module"), 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace quelmora::binding

PyMODINIT_FUNC PyInit_quelmora() { return PyModuleDef_Init(&quelmora::binding::module_def); }
