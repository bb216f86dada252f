// quelmora_batch's module functions behind the batched bots (quelmora_rl.bots.batched):
// seed_bot_streams, choose_random and choose_greedy, on arrays that the caller owns.
#pragma once

#include <Python.h>

namespace quelmora::binding {

// The functions, ended by a null entry, for PyModule_AddFunctions.
extern PyMethodDef bot_functions[];

}  // namespace quelmora::binding
