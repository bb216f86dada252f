// Where a move stands in the 4352-wide policy vector.
#pragma once

#include "core/types.h"

namespace quelmora {

inline constexpr int kActionCount = 4352;

// Seen from the side to move (Black's squares mirrored), a move without promotion lands on
// source * 64 + destination and a promotion on 4096 + source * 4 + (4 - kind): queen 0, rook 1,
// bishop 2, knight 3. The destination of a promotion does not count, so a pawn's push and its
// two captures to the same piece share one place.
// Defined here: it is asked for every move of every list, where a call would cost more than it.
constexpr int action_index(Colour side_to_move, MoveRecord move) {
    const int from = out_square(side_to_move, move.from), to = out_square(side_to_move, move.to);
    if (move.promotion == NoPiece) return from * 64 + to;
    return 4096 + from * 4 + (4 - move.promotion);
}

// The source square, seen from the side to move, of every move with that index (0 <= index < kActionCount).
constexpr Square action_source(int index) { return index < 4096 ? index / 64 : (index - 4096) / 4; }
// The destination, seen from the side to move, of the move without promotion of an index below 4096.
constexpr Square action_target(int index) { return index % 64; }

}  // namespace quelmora
