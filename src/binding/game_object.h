// The Python object that carries one game, and the one place where such objects are made and
// recognised, for both extension modules.
#pragma once

#include <Python.h>

#include "binding/borrow.h"
#include "game/record.h"

namespace quelmora::binding {

struct GameObject {
    PyObject_HEAD
    SelfPlayGame game;
    BorrowFlag borrow_flag;
};

inline GameObject* as_game(PyObject* self) { return reinterpret_cast<GameObject*>(self); }

// The holds and the contents of a game, for held() (held.h).
inline Hold<Shared> hold_of(GameObject& game, Shared) { return Hold<Shared>(game.borrow_flag); }
inline Hold<Exclusive> hold_of(GameObject& game, Exclusive) { return Hold<Exclusive>(game.borrow_flag); }
inline SelfPlayGame& contents_of(GameObject& game) { return game.game; }

// A new game object of `type` (the game class) holding a copy of `game`, its guard free.
PyObject* new_game_object(PyTypeObject* type, const SelfPlayGame& game);

// Whether `object` is a game object: its type is exactly the game class of this process (see
// game_api.h), whatever any module attribute now names. Null class: nothing is a game.
bool is_game(PyObject* object);

}  // namespace quelmora::binding
