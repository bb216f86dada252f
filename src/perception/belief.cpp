#include "perception/belief.h"

#include "perception/visibility.h"

namespace quelmora {

void update_mental_boards(SelfPlayGame& game) {
    const Position& p = game.position;
    const Colour c = p.side_to_move;
    const Bitboard seen = compute_visibility_bb(p, c);
    float* age = &game.mental_age[c * 64];
    BeliefCell* cells = &game.mental_boards[c * 64];

    for (Square q = 0; q < 64; ++q) age[q] = contains(seen, q) ? 0.0f : age[q] + 1.0f;
    for_each_square(seen & ~p.occupied, [&](Square q) { cells[q] = {NoColour, NoPiece}; });
    for (int k = Pawn; k <= King; ++k)
        for (int colour = White; colour <= Black; ++colour)
            for_each_square(seen & p.pieces[k] & p.colours[colour],
                            [&](Square q) { cells[q] = {std::uint8_t(colour), std::uint8_t(k)}; });
}

}  // namespace quelmora
