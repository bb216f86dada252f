// What a player believes stands on the board, and how long ago it last looked.
#pragma once

#include "core/position.h"

namespace quelmora {

// What one player last saw on one square: what stood there then.
using BeliefCell = Occupant;

// Player c looks at the board p: every square it sees is recorded in `cells` as it stands now
// and its age goes to 0; every other square keeps its old record and ages by one. Both arrays are
// that player's 64 squares, indexed by true square.
void look(const Position& p, Colour c, float* age, BeliefCell* cells);

// The same look when the squares c sees are known already (compute_visibility_bb's answer).
void look_at(const Position& p, Bitboard seen, float* age, BeliefCell* cells);

}  // namespace quelmora
