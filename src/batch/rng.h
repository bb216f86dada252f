// Random numbers for playouts: one independent stream per game, derived from the seed and the
// game's index alone, so that how the games are spread over threads cannot change any result.
#pragma once

#include <cstdint>

namespace quelmora::batch {

// SplitMix64: a 64-bit state advanced by a fixed odd step and scrambled on output. Small, fast,
// and good enough to pick moves; every seed, even 0, gives a full-quality stream.
class GameRng {
public:
    GameRng(std::uint64_t seed, std::uint64_t game) : state_(mix(seed) ^ mix(game + kStep)) {}

    std::uint64_t next() {
        state_ += kStep;
        return mix(state_);
    }

    // Uniform in [0, n) for n >= 1, by the high half of a 128-bit product (bias below n / 2^64).
    std::uint64_t below(std::uint64_t n) { return std::uint64_t(Wide(next()) * n >> 64); }

private:
    __extension__ using Wide = unsigned __int128;
    static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;

    static constexpr std::uint64_t mix(std::uint64_t z) {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    std::uint64_t state_;
};

}  // namespace quelmora::batch
