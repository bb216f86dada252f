// The Python object that carries one game, and the one place where such objects are made and
// recognised, for both extension modules.
#pragma once

#include <Python.h>

#include <cstdint>

#include "game/record.h"

namespace quelmora::binding {

struct GameObject {
    PyObject_HEAD
    SelfPlayGame game;
    // 0 free, all ones held exclusively, any other n held shared n times. Only touched through
    // the borrow guard (borrow.h).
    alignas(8) std::uint64_t borrow_flag;
};

inline GameObject* as_game(PyObject* self) { return reinterpret_cast<GameObject*>(self); }

// A new game object of `type` (the game class) holding a copy of `game`, its guard free.
PyObject* new_game_object(PyTypeObject* type, const SelfPlayGame& game);

// Whether `object` is a game object: its type is exactly the game class of this process (see
// game_api.h), whatever any module attribute now names. Null class: nothing is a game.
bool is_game(PyObject* object);

}  // namespace quelmora::binding
