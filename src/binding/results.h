// Building the Python results of the game's queries.
#pragma once

#include <Python.h>

#include "core/position.h"
#include "learning/observation.h"

namespace quelmora::binding {

// The true position as 8 rows (rank 8 first) of 8 ints (file a first): 0 empty, kind + 1 for a
// White piece, its negation for a Black one.
PyObject* board_rows(const Position& p);

// The observation as a flat list of 2240 floats, or as 64 rows of 35.
PyObject* observation_list(const Observation& values);
PyObject* observation_rows(const Observation& values);

}  // namespace quelmora::binding
