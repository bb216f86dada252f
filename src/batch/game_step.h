// One game's step: the move played, the moves of the new position learnt, and what the side now
// to move sees found once for its look and its observation. GameBatch::step does this for every
// game of a batch; step_by_index does it, with the outputs, for a single game.
#pragma once

#include <cstddef>
#include <cstdint>

#include "batch/step.h"
#include "core/movegen.h"
#include "game/game.h"
#include "game/record.h"
#include "perception/belief.h"
#include "perception/visibility.h"

namespace quelmora::batch {

struct Played {
    Bitboard seen;  // what the side to move sees after the move
    std::size_t moves;  // the number of its legal moves
};

// `game` plays `move` as apply would (game/game.h), and learn(position) generates the new
// position's moves, returning their number and reach (a MovesAndReach); the reach gives the
// view, which apply and the encoder would each find again by walking the side's pieces.
template <typename Learn>
Played play_and_learn(SelfPlayGame& game, MoveRecord move, Learn learn) {
    const bool moved = play_without_looking(game, move) != ApplyResult::EmptySource;
    const Position& p = game.position;
    const MovesAndReach learnt = learn(p);
    const Bitboard seen = visibility_from_reach(p, p.side_to_move, learnt.reach);
    if (moved) look_at(p, seen, &game.mental_age[p.side_to_move * 64], &game.mental_boards[p.side_to_move * 64]);
    return {seen, learnt.size};
}

// Where step_by_index writes; a null pointer leaves that output out.
struct GameOutputs {
    float* observation = nullptr;  // kObservationSize floats (learning/observation.h)
    std::uint8_t* compact = nullptr;  // kCompactBytes (learning/compact.h)
    bool oracle = false;  // for both
    std::int32_t* legal_actions = nullptr;  // `width` entries
    std::size_t width = 0;
};

struct GameStep {
    bool refused = false;  // no legal move has the index: nothing was played or written
    // The number of legal moves (before the move when refused); 0 once the game has ended.
    std::size_t moves = 0;
    bool fits = true;  // whether legal_actions had room for every move (it holds the first `width`)
};

// Plays the first legal move whose action index is `index` (the push before the promotion
// captures of that index, as GameBatch::step_index), or nothing for kPass (-1), then writes the
// outputs for the position after it: the observation as encode_into, the compact row as
// encode_compact, and the action index of each legal move in move-list order (only the moves:
// the rest of the row is left as it was), also once the game has ended, though it then offers no
// move to choose. A game that had ended before still plays the move, as apply does.
GameStep step_by_index(SelfPlayGame& game, std::int64_t index, const GameOutputs& outputs);

}  // namespace quelmora::batch
