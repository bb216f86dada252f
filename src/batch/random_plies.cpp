#include "batch/random_plies.h"

#include "core/cpu_features.h"
#include "game/playout.h"

namespace quelmora::batch {

// A playout counts the destinations of every piece every ply. The portable count (bitboard.h) is
// a dozen instructions, which both compilers turn into one POPCNT where the target has it; the
// build is for every x86-64, so the playout is compiled once more for processors that have it,
// with everything it calls in this file inlined (flatten) so that the counts are compiled for it.
__attribute__((flatten)) std::uint64_t play_random_plies_portable(SelfPlayGame& game, GameRng& rng,
                                                                  std::uint64_t plies) {
    return play_random_moves(game, rng, plies);
}

#if defined(__x86_64__)
__attribute__((target("popcnt"), flatten)) std::uint64_t play_random_plies_popcnt(SelfPlayGame& game, GameRng& rng,
                                                                                  std::uint64_t plies) {
    return play_random_moves(game, rng, plies);
}
#else
std::uint64_t play_random_plies_popcnt(SelfPlayGame& game, GameRng& rng, std::uint64_t plies) {
    return play_random_plies_portable(game, rng, plies);
}
#endif

std::uint64_t play_random_plies(SelfPlayGame& game, GameRng& rng, std::uint64_t plies) {
    return has_popcnt() ? play_random_plies_popcnt(game, rng, plies) : play_random_plies_portable(game, rng, plies);
}

}  // namespace quelmora::batch
