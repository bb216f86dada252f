#include "learning/observation.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "learning/encode.h"

namespace quelmora {

void encode_into(const SelfPlayGame& game, bool oracle, float* out) {
    encode_observation<std::uint32_t, std::bit_cast<std::uint32_t>(1.0f)>(
        game, oracle, reinterpret_cast<std::uint32_t*>(out),
        [](const float* in, std::uint32_t* bits, std::size_t n) { std::memcpy(bits, in, n * sizeof *in); });
}

Observation encode_flat_with_oracle(const SelfPlayGame& game, bool oracle) {
    Observation out;  // left unset: the encoder writes every value
    encode_into(game, oracle, out.data());
    return out;
}

}  // namespace quelmora
