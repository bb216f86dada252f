// Playing a move on the true position.
#pragma once

#include <optional>

#include "core/position.h"

namespace quelmora {

// The position after the side to move plays `move`, or nothing when its source square is empty.
//
// No legality is tested: any piece may land on any square. Whatever stood on the destination is
// removed, the mover's own pieces included, so the result is always a consistent position.
std::optional<Position> play_move(const Position& before, MoveRecord move);

}  // namespace quelmora
