// What each player believes stands on the board, and how long ago it last looked.
#pragma once

#include "core/record.h"

namespace quelmora {

// The side to move looks at the board: every square it sees is recorded as it stands now and its
// age goes to 0; every other square keeps its old record and ages by one. The other player's
// half is not touched.
void update_mental_boards(SelfPlayGame& game);

}  // namespace quelmora
