/*
 * Numbers a move for the policy vector: Black's e7e5 mirrors to e2e4, 12 * 64 + 28 = 796.
 */
#include "learning/action_index.h"

namespace quelmora {

int action_index(Colour side_to_move, MoveRecord move) {
    const int from = out_square(side_to_move, move.from), to = out_square(side_to_move, move.to);
    if (move.promotion == NoPiece) return from * 64 + to;
    return 4096 + from * 4 + (4 - move.promotion);
}

}  // namespace quelmora
