// Random playouts: every ply a uniformly chosen move from the list, until the game ends.
//
// Defined here for the loop that calls it: the moves of the side to move and what that side sees
// come from one pass over its pieces, where apply would walk them twice (once to look, once more
// for the next ply's moves).
#pragma once

#include <array>
#include <cstdint>

#include "core/movegen.h"
#include "game/game.h"
#include "perception/belief.h"
#include "perception/visibility.h"

namespace quelmora {

// Plays up to `plies` moves on a game that has already looked at its position, each chosen as
// moves[rng.below(number of moves)] from generate_moves' list, and returns how many were played.
// Stops early when the game ends or the side to move has no move. The game ends exactly as a
// loop of generate_moves and apply leaves it, with the same draws from rng.
template <typename Rng>
std::uint64_t play_random_moves(SelfPlayGame& game, Rng& rng, std::uint64_t plies) {
    if (plies == 0 || is_terminal(game)) return 0;
    std::array<MoveRecord, kMaxMoves> moves;
    std::size_t n = generate_moves(game.position, moves.data());
    std::uint64_t played = 0;
    while (n != 0) {
        play_without_looking(game, moves[rng.below(n)]);
        ++played;
        const Position& p = game.position;
        const Colour c = p.side_to_move;
        float* age = &game.mental_age[c * 64];
        BeliefCell* cells = &game.mental_boards[c * 64];
        if (played == plies || is_terminal(game)) {
            look(p, c, age, cells);
            break;
        }
        const MovesAndReach next = generate_moves_and_reach(p, moves.data());
        look_at(p, visibility_from_reach(p, c, next.reach), age, cells);
        n = next.size;
    }
    return played;
}

}  // namespace quelmora
