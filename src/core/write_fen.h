// Writing positions as FEN text.
#pragma once

#include <string>

#include "core/position.h"

namespace quelmora {

// The position as FEN text: placement, side to move, both sides' castling rights, the en-passant
// square and "0 1" for the counters, which a game does not keep. FEN names the square the pawn
// passed over, not the pawn's own square as the position keeps it; an en-passant square on the
// rank that only a move outside the legal list can leave it on (after e2e5) has no FEN form
// and is written "-".
std::string write_fen(const Position& p);

}  // namespace quelmora
