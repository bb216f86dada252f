// Starting, playing and ending a game.
#pragma once

#include <utility>

#include "game/record.h"

namespace quelmora {

// A new game on the position: nothing believed yet, then the side to move looks once.
SelfPlayGame new_game(const Position& p);

enum class ApplyResult { Played, KingCaptured, EmptySource };

// A move onto a king (of either colour) captures it and ends the game, leaving the position as it
// was; any other move is played. Either way the side now to move looks again. A move from an empty
// square changes nothing. The first end decides the game for good: moves played after it still
// change the position and the beliefs, never the result.
ApplyResult apply(SelfPlayGame& game, MoveRecord move);

// apply without the look, for a loop that knows already what the side now to move sees and looks
// itself (game/playout.h): the position and the result change, the beliefs do not.
ApplyResult play_without_looking(SelfPlayGame& game, MoveRecord move);

// True from the first king capture on, or from the start for a position that lacks a king.
bool is_terminal(const SelfPlayGame& game);

// +1.0 when the player won, -1.0 when it lost, 0.0 while the game goes on.
float terminal_value(const SelfPlayGame& game, bool player_is_white);

// (kingside, queenside) rights of the side to move.
std::pair<bool, bool> castle_eligible(const SelfPlayGame& game);

}  // namespace quelmora
