// The str objects of move texts, made once per process.
//
// Making and freeing a new str for every listed move costs more than generating the moves, and a
// training loop lists moves at every ply. A str is immutable, so the same objects can be handed
// out by every call: the table is filled once, beside the class object, and never changes.
#pragma once

#include <Python.h>

#include "core/position.h"

namespace quelmora::binding {

// Fills the table; false with an exception set when memory runs out. Later calls do nothing.
bool make_move_texts();

// A new reference to a str holding the move's UCI text, or null with an exception set.
PyObject* move_text(MoveRecord move);

// A new list of the texts of the moves of the side to move, in generate_moves' order, or null
// with an exception set.
PyObject* legal_move_texts(const Position& p);

}  // namespace quelmora::binding
