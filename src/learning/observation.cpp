/*
 * Turns a game into its 64 x 35 float32 observation by running the shared encoder at one of two
 * vector widths. Calls narrow down to encode_seen, which picks the width once the seen squares are
 * known.
 */
#include "learning/observation.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "learning/encode.h"
#include "learning/cpu_features.h"
#include "perception/visibility.h"

namespace quelmora {
namespace {

[[gnu::always_inline]] inline void encode_float32(const SelfPlayGame& game, Bitboard observed, float* out) {
    // The floats are written as their 32-bit patterns, so the conversion is a plain byte copy.
    encode_observation<std::uint32_t, std::bit_cast<std::uint32_t>(1.0f)>(
        game, observed, reinterpret_cast<std::uint32_t*>(out),
        [](const float* in, std::uint32_t* bits, std::size_t n) { std::memcpy(bits, in, n * sizeof *in); });
}

void encode_portable(const SelfPlayGame& game, Bitboard observed, float* out) { encode_float32(game, observed, out); }

#if defined(__x86_64__)
// Inlining compiles the encoder's body again with AVX2 here; call it only after wide_vectors()
// returns true, or the processor may fault on an unknown instruction.
[[gnu::target("avx2")]] void encode_wide(const SelfPlayGame& game, Bitboard observed, float* out) {
    encode_float32(game, observed, out);
}
#endif

}  // namespace

Bitboard observed_squares(const SelfPlayGame& game, bool oracle) {
    // All 64 bits set, so no square gets the kNotVisible channel.
    return oracle ? ~Bitboard{0} : compute_visibility_bb(game.position, game.position.side_to_move);
}

void encode_seen(const SelfPlayGame& game, Bitboard observed, float* out) {
#if defined(__x86_64__)
    if (wide_vectors()) return encode_wide(game, observed, out);
#endif
    encode_portable(game, observed, out);
}

void encode_into(const SelfPlayGame& game, bool oracle, float* out) { encode_seen(game, observed_squares(game, oracle), out); }

Observation encode_flat_with_oracle(const SelfPlayGame& game, bool oracle) {
    Observation out;  // left unset: the encoder writes every value
    encode_into(game, oracle, out.data());
    return out;
}

}  // namespace quelmora
