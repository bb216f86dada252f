// One game of fog-of-war chess: the true position and what each player believes about it.
#pragma once

#include <array>

#include "core/position.h"
#include "perception/belief.h"

namespace quelmora {

// A plain fixed-size value: no heap memory and no Python references, so a copy is a clone.
// Both belief arrays are indexed by colour * 64 + true square, never mirrored.
struct SelfPlayGame {
    // Refreshes of that player's belief board since it last saw the square; 100 before it ever has.
    std::array<float, 128> mental_age;
    // What that player last saw on the square.
    std::array<BeliefCell, 128> mental_boards;
    Position position;
    // The colour that lost: whose king was captured first, or that had no king when the game
    // began or ended; NoColour while the game goes on. Once set it never changes.
    std::uint8_t captured_king;
};

}  // namespace quelmora
