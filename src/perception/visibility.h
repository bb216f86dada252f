// Which squares a player sees.
#pragma once

#include "core/position.h"

namespace quelmora {

// The squares that the pieces of colour c stand on or reach, plus an enemy pawn that c can take en
// passant. Callers pass the side to move: the en-passant square belongs to it.
Bitboard compute_visibility_bb(const Position& p, Colour c);

// The same, given the squares that c's knights, bishops, rooks, queens and kings reach (the reach
// of generate_moves_and_reach): the pawns, the own squares and the en-passant rule are added here.
Bitboard visibility_from_reach(const Position& p, Colour c, Bitboard reach);

}  // namespace quelmora
