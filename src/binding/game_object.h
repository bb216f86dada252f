// The Python object that carries one game.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/record.h"

namespace quelmora::binding {

struct GameObject {
    PyObject_HEAD
    SelfPlayGame game;
    // 0 free, all ones held exclusively, any other n held shared n times. Only touched through
    // the borrow guard, atomically.
    alignas(8) std::uint64_t borrow_flag;
};

inline GameObject* as_game(PyObject* self) { return reinterpret_cast<GameObject*>(self); }

}  // namespace quelmora::binding
