/*
 * Makes game objects and recognises them by exact type, so a subclass instance is refused.
 */
#include "binding/game_object.h"

#include <new>

#include "binding/game_api.h"

namespace quelmora::binding {

PyObject* new_game_object(PyTypeObject* type, const SelfPlayGame& game) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    // tp_alloc runs no C++ constructor, so the record is constructed in place.
    new (&as_game(self)->game) SelfPlayGame(game);
    as_game(self)->borrow_flag = BorrowFlag{0};
    return self;
}

bool is_game(PyObject* object) {
    PyTypeObject* type = game_class();
    return type && Py_IS_TYPE(object, type);
}

}  // namespace quelmora::binding
