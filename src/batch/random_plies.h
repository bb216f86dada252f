// Random playouts (game/playout.h) for the batch's random streams, on the fastest path that the
// processor running them has.
#pragma once

#include <cstdint>

#include "batch/rng.h"
#include "game/record.h"

namespace quelmora::batch {

// play_random_moves(game, rng, plies).
std::uint64_t play_random_plies(SelfPlayGame& game, GameRng& rng, std::uint64_t plies);

// The two paths that play_random_plies chooses from, the same code compiled twice, for the checks
// that they agree: one for every x86-64 processor, and one that counts the squares of a set with
// the POPCNT instruction (callable only where has_popcnt(), core/cpu_features.h).
std::uint64_t play_random_plies_portable(SelfPlayGame& game, GameRng& rng, std::uint64_t plies);
std::uint64_t play_random_plies_popcnt(SelfPlayGame& game, GameRng& rng, std::uint64_t plies);

}  // namespace quelmora::batch
