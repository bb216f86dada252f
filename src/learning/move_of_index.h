// The move that an action index names: the first legal move of the list with that index.
#pragma once

#include <cstdint>
#include <optional>

#include "core/position.h"

namespace quelmora {

// The first move of the side to move's list (core/movegen.h) whose action index is `index`, or
// none: for a promotion index, the push before the captures to the same piece. Every move with
// the index starts from one square: only the moves of the piece there are looked at.
std::optional<MoveRecord> first_move_of_index(const Position& p, std::int64_t index);

}  // namespace quelmora
