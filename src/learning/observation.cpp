/*
 * Encodes a game as floats in two steps: the squares that count as seen become one bitboard, then
 * a single encoder, unaware of the oracle flag, writes the values from it.
 */
#include "learning/observation.h"

#include "core/cpu_features.h"
#include "learning/encode.h"
#include "perception/visibility.h"

namespace quelmora {

// The oracle's mask has all 64 bits set, so no visibility is computed for it.
Bitboard observed_squares(const SelfPlayGame& game, bool oracle) {
    return oracle ? ~Bitboard{0} : compute_visibility_bb(game.position, game.position.side_to_move);
}

void encode_seen(const SelfPlayGame& game, Bitboard observed, float* out) {
    with_wide_vectors<encode_float32>(game, observed, out);
}

void encode_into(const SelfPlayGame& game, bool oracle, float* out) {
    encode_seen(game, observed_squares(game, oracle), out);
}

Observation encode_flat_with_oracle(const SelfPlayGame& game, bool oracle) {
    Observation out;  // left unset: the encoder writes every value
    encode_into(game, oracle, out.data());
    return out;
}

}  // namespace quelmora
