// Results made by outside libraries: python-chess moves and torch tensors. Each call imports the
// library anew and keeps nothing, so a replaced `chess.Move.from_uci` or `torch.tensor` takes
// effect at once and neither library is needed for anything else.
#pragma once

#include <Python.h>

#include "core/position.h"
#include "learning/observation.h"

namespace quelmora::binding {

// The move list as python-chess Move objects (chess.Move.from_uci of each move's text).
PyObject* chess_moves(const Position& p);

// torch.tensor(rows, dtype=torch.float32) of the observation cut into 64 rows of 35.
PyObject* observation_tensor(const Observation& values);

}  // namespace quelmora::binding
