// The stream of Python's random.Random(seed) for an integer seed: the Mersenne Twister seeded as
// CPython seeds it (init_by_array on the seed's 32-bit words), and choice()'s draw below n, so
// that a bot in C++ picks exactly what the same bot in Python picks from the same seed.
#pragma once

#include <array>
#include <cstdint>

namespace quelmora::batch {

inline constexpr int kTwisterWords = 624;

// The state as random.Random().getstate()[1] holds it: 624 words, then the place of the next one.
// Any contents are safe: a place past the end makes the next draw refill the words.
struct PythonRandom {
    std::array<std::uint32_t, kTwisterWords> words;
    std::uint32_t place;
};
inline constexpr int kPythonRandomWords = kTwisterWords + 1;
static_assert(sizeof(PythonRandom) == kPythonRandomWords * sizeof(std::uint32_t));

// random.Random(seed) for 0 <= seed < 2**64 (Python seeds a negative integer with its absolute
// value, which the caller passes).
void seed_python_random(PythonRandom& stream, std::uint64_t seed);

// getrandbits(32).
std::uint32_t next_word(PythonRandom& stream);

// choice() of a sequence of n >= 1 items: getrandbits(k) for k the bit length of n, drawn again
// until it is below n.
inline std::uint32_t python_below(PythonRandom& stream, std::uint32_t n) {
    const int bits = 32 - __builtin_clz(n);
    for (;;) {
        const std::uint32_t r = next_word(stream) >> (32 - bits);
        if (r < n) return r;
    }
}

}  // namespace quelmora::batch
