#include "game/game.h"

#include "core/assert.h"
#include "core/play.h"
#include "perception/belief.h"

namespace quelmora {
namespace {

// The side to move looks at the board; the other player's beliefs are not touched.
void update_mental_boards(SelfPlayGame& game) {
    const Colour c = game.position.side_to_move;
    look(game.position, c, &game.mental_age[c * 64], &game.mental_boards[c * 64]);
}

bool has_king(const Position& p, Colour c) { return pieces_of(p, King, c) != 0; }

// The colour that has lost a game whose position lacks a king, White first; NoColour when both
// kings stand.
std::uint8_t missing_king(const Position& p) {
    if (!has_king(p, White)) return White;
    if (!has_king(p, Black)) return Black;
    return NoColour;
}

}  // namespace

SelfPlayGame new_game(const Position& p) {
    QUELMORA_ASSERT(is_consistent(p));
    SelfPlayGame game;
    game.mental_age.fill(100.0f);
    game.mental_boards.fill(BeliefCell{NoColour, NoPiece});
    game.position = p;
    // A position without a king is decided before its first move.
    game.captured_king = missing_king(p);
    update_mental_boards(game);
    return game;
}

ApplyResult play_without_looking(SelfPlayGame& game, MoveRecord move) {
    QUELMORA_ASSERT(on_board(move.from) && on_board(move.to));
    Position& p = game.position;
    // Only the first end counts: a game that has ended keeps its result whatever is played after.
    const bool decided = game.captured_king != NoColour;
    if (contains(p.pieces[King], move.to)) {
        if (!decided) game.captured_king = contains(p.colours[White], move.to) ? White : Black;
        return ApplyResult::KingCaptured;
    }
    // Played in place: make_move leaves the position untouched when it refuses the move.
    if (!make_move(p, move)) return ApplyResult::EmptySource;
    // A move of the other side's king (never offered, but playable) can take a king off the board.
    if (!decided) game.captured_king = missing_king(p);
    // Every move played, whatever it was, leaves a position that agrees with itself.
    QUELMORA_ASSERT(is_consistent(p));
    return ApplyResult::Played;
}

ApplyResult apply(SelfPlayGame& game, MoveRecord move) {
    const ApplyResult result = play_without_looking(game, move);
    if (result != ApplyResult::EmptySource) update_mental_boards(game);
    return result;
}

bool is_terminal(const SelfPlayGame& game) { return game.captured_king != NoColour; }

float terminal_value(const SelfPlayGame& game, bool player_is_white) {
    if (game.captured_king == NoColour) return 0.0f;
    return (game.captured_king == White) == player_is_white ? -1.0f : 1.0f;
}

std::pair<bool, bool> castle_eligible(const SelfPlayGame& game) {
    CastlingRights r = game.position.castling[game.position.side_to_move];
    return {(r & kKingside) != 0, (r & kQueenside) != 0};
}

}  // namespace quelmora
