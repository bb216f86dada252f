// Random playouts: every ply a uniformly chosen move from the list, until the game ends.
//
// Defined here for the loop that calls it: the moves of the side to move and what that side sees
// come from one pass over its pieces, where apply would walk them twice (once to look, once more
// for the next ply's moves), and the move drawn is found without writing the list.
#pragma once

#include <cstdint>

#include "core/move_choice.h"
#include "game/game.h"
#include "perception/belief.h"
#include "perception/visibility.h"

namespace quelmora {

// Plays up to `plies` moves on a game that has already looked at its position, each the move at
// place rng.below(number of moves) of generate_moves' list, and returns how many were played.
// Stops early when the game ends or the side to move has no move. The game ends exactly as a
// loop of generate_moves and apply leaves it, with the same draws from rng.
template <typename Rng>
std::uint64_t play_random_moves(SelfPlayGame& game, Rng& rng, std::uint64_t plies) {
    if (plies == 0 || is_terminal(game)) return 0;
    MoveChoice moves;
    generate_into(game.position, moves);
    std::uint64_t played = 0;
    while (moves.size() != 0) {
        play_without_looking(game, moves.at(rng.below(moves.size())));
        ++played;
        const Position& p = game.position;
        const Colour c = p.side_to_move;
        float* age = &game.mental_age[c * 64];
        BeliefCell* cells = &game.mental_boards[c * 64];
        if (played == plies || is_terminal(game)) {
            look(p, c, age, cells);
            break;
        }
        moves.clear();
        look_at(p, visibility_from_reach(p, c, generate_into(p, moves)), age, cells);
    }
    return played;
}

}  // namespace quelmora
