// Which squares a player sees.
#pragma once

#include "core/position.h"

namespace quelmora {

// The squares that the pieces of colour c stand on or reach, plus an enemy pawn that c can take en
// passant. Callers pass the side to move: the en-passant square belongs to it.
Bitboard compute_visibility_bb(const Position& p, Colour c);

}  // namespace quelmora
