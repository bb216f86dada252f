#include "learning/action_index.h"

namespace quelmora {

int action_index(Colour side_to_move, MoveRecord move) {
    const Square flip = side_to_move == White ? 0 : 56;
    const int from = move.from ^ flip, to = move.to ^ flip;
    if (move.promotion == NoPiece) return from * 64 + to;
    return 4096 + from * 4 + (4 - move.promotion);
}

}  // namespace quelmora
