/*
 * Turns an action index into a move, plays it, and generates the new position's moves once, so
 * that one pass fills the action row and gives the view both encoders use.
 */
#include "batch/game_step.h"

#include <optional>

#include "learning/action_row.h"
#include "learning/compact.h"
#include "learning/move_of_index.h"
#include "learning/observation.h"

namespace quelmora::batch {

GameStep step_by_index(SelfPlayGame& game, std::int64_t index, const GameOutputs& outputs) {
    // The new position's moves go straight into the row as they are generated (none without one).
    ActionRow row(White, outputs.legal_actions, outputs.width);
    auto learn = [&](const Position& p) {
        // The side to move is known only once the move is played, so the row is rebuilt here; the
        // White above just holds the place.
        row = ActionRow(p.side_to_move, outputs.legal_actions, outputs.width);
        const Bitboard reach = generate_into(p, row);
        return MovesAndReach{row.size(), reach};
    };
    Played played;
    if (index == kPass) {
        const MovesAndReach now = learn(game.position);
        played = {visibility_from_reach(game.position, game.position.side_to_move, now.reach), now.size};
    } else if (const std::optional<MoveRecord> move = first_move_of_index(game.position, index)) {
        played = play_and_learn(game, *move, learn);
    } else {
        // Counted through a row without storage, so a refusal leaves the caller's legal_actions
        // untouched.
        ActionRow count(game.position.side_to_move, nullptr, 0);
        generate_into(game.position, count);
        return {true, count.size(), true};
    }
    const Bitboard seen = outputs.oracle ? ~Bitboard{0} : played.seen;
    if (outputs.observation) encode_seen(game, seen, outputs.observation);
    if (outputs.compact) encode_compact(game, seen, outputs.compact);
    // The fit is judged on the real count: an ended game with 12 moves and width 10 reports 0
    // moves, yet does not fit.
    return {false, is_terminal(game) ? 0 : played.moves, !outputs.legal_actions || played.moves <= outputs.width};
}

}  // namespace quelmora::batch
