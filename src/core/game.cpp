/*
 * Runs a self-play game by keeping a position, the mental boards beside it and the colour of a
 * captured king. Each accepted move refreshes the boards; only the loss of a king ends the game.
 */
#include "core/game.h"

#include "core/play.h"
#include "perception/belief.h"

namespace quelmora {

SelfPlayGame new_game(const Position& p) {
    SelfPlayGame game;
    game.mental_age.fill(100.0f);
    game.mental_boards.fill(BeliefCell{NoColour, NoPiece});
    game.position = p;
    game.captured_king = NoColour;
    update_mental_boards(game);
    return game;
}

ApplyResult apply(SelfPlayGame& game, MoveRecord move) {
    const Position& p = game.position;
    ApplyResult result;
    if (contains(p.pieces[King], move.to)) {
        // The position stays as it was, with the taken king still on it, so is_terminal needs
        // captured_king to see the end.
        game.captured_king = contains(p.colours[White], move.to) ? White : Black;
        result = ApplyResult::KingCaptured;
    } else if (auto after = play_move(p, move)) {
        game.position = *after;
        result = ApplyResult::Played;
    } else {
        return ApplyResult::EmptySource;
    }
    update_mental_boards(game);
    return result;
}

namespace {
bool has_king(const Position& p, Colour c) { return pieces_of(p, King, c) != 0; }
}  // namespace

bool is_terminal(const SelfPlayGame& game) {
    return game.captured_king != NoColour || !has_king(game.position, White) || !has_king(game.position, Black);
}

// Zero while neither king is lost. White's loss is tested first: with both kings missing, White
// gets -1 and Black 1.
float terminal_value(const SelfPlayGame& game, bool player_is_white) {
    if (game.captured_king == White || !has_king(game.position, White)) return player_is_white ? -1.0f : 1.0f;
    if (game.captured_king == NoColour && has_king(game.position, Black)) return 0.0f;
    return player_is_white ? 1.0f : -1.0f;
}

// Kingside first, from the rights alone: pieces standing between king and rook do not count.
std::pair<bool, bool> castle_eligible(const SelfPlayGame& game) {
    CastlingRights r = game.position.castling[game.position.side_to_move];
    return {(r & kKingside) != 0, (r & kQueenside) != 0};
}

}  // namespace quelmora
