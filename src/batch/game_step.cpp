#include "batch/game_step.h"

#include <algorithm>
#include <optional>

#include "game/game.h"
#include "learning/compact.h"
#include "learning/move_of_index.h"
#include "learning/observation.h"
#include "perception/belief.h"
#include "perception/visibility.h"

namespace quelmora::batch {

Played play_and_learn(SelfPlayGame& game, MoveRecord move, CachedMoves& moves) {
    const bool moved = play_without_looking(game, move) != ApplyResult::EmptySource;
    const Position& p = game.position;
    const MovesAndReach learnt = moves.remember(p);
    const Bitboard seen = visibility_from_reach(p, p.side_to_move, learnt.reach);
    if (moved) look_at(p, seen, &game.mental_age[p.side_to_move * 64], &game.mental_boards[p.side_to_move * 64]);
    return {seen, learnt.size};
}

GameStep step_by_index(SelfPlayGame& game, std::int64_t index, const GameOutputs& outputs) {
    CachedMoves moves;
    Played played;
    if (index == kPass) {
        const MovesAndReach now = moves.remember(game.position);
        played = {visibility_from_reach(game.position, game.position.side_to_move, now.reach), now.size};
    } else if (const std::optional<MoveRecord> move = first_move_of_index(game.position, index)) {
        played = play_and_learn(game, *move, moves);
    } else {
        return {true, moves.remember(game.position).size, true};
    }
    const Bitboard seen = outputs.oracle ? ~Bitboard{0} : played.seen;
    if (outputs.observation) encode_seen(game, seen, outputs.observation);
    if (outputs.compact) encode_compact(game, seen, outputs.compact);
    // An ended game offers no move to choose, though its position still lists some.
    const std::size_t open = is_terminal(game) ? 0 : played.moves;
    if (outputs.legal_actions && open)
        moves.visit(game.position, [&](const MoveRecord*, const std::uint16_t* indices, std::size_t count) {
            const std::size_t written = std::min(count, outputs.width);
            for (std::size_t j = 0; j < written; ++j) outputs.legal_actions[j] = std::int32_t(indices[j]);
        });
    return {false, open, !outputs.legal_actions || open <= outputs.width};
}

}  // namespace quelmora::batch
