// Module functions of quelmora_batch on one quelmora.SelfPlayGame: its observation, legal moves
// and mask into numpy arrays that the caller owns, its position as FEN text, and the moves that
// carry an action index. The numbers equal the game's own methods' (encode_flattened,
// action_index of legal_actions_uci in order) without building a Python object per value.
//
// step_index plays a move by its action index and writes those outputs for the position after
// it, in one call.
//
// Each function checks that `game` is a SelfPlayGame, takes its hold (shared, or exclusive for
// step_index), and only then converts its other arguments, so Python code they run (a buffer
// export, numpy's truth test) cannot change the game under the call, nor read it while
// step_index changes it.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// The functions above, and expand_compact (binding/expand.h), as the module's method table,
// ended by a null entry.
extern PyMethodDef single_game_functions[];

}  // namespace quelmora::binding
