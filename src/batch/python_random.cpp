/*
 * Seeding fills the state's words and leaves the place past the end, so the first draw refills
 * before it reads. A refill replaces the whole block in place, and each draw then scrambles a copy
 * of one word, leaving the state's own words as the next refill needs them.
 */
#include "batch/python_random.h"

namespace quelmora::batch {
namespace {

constexpr int kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908b0dfu, kUpper = 0x80000000u, kLower = 0x7fffffffu;

void seed_word(PythonRandom& s, std::uint32_t seed) {
    s.words[0] = seed;
    for (int i = 1; i < kTwisterWords; ++i)
        s.words[i] = 1812433253u * (s.words[i - 1] ^ (s.words[i - 1] >> 30)) + std::uint32_t(i);
    s.place = kTwisterWords;
}

std::uint32_t twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
    const std::uint32_t y = (upper & kUpper) | (lower & kLower);
    return far ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
}

// The order matters: word k needs the old k + 1. Up to k = 226 the far word is old too; from k =
// 227 it wraps to w[0], already replaced.
void refill(PythonRandom& s) {
    auto& w = s.words;
    int k = 0;
    for (; k < kTwisterWords - kShift; ++k) w[k] = twist(w[k], w[k + 1], w[k + kShift]);
    for (; k < kTwisterWords - 1; ++k) w[k] = twist(w[k], w[k + 1], w[k + kShift - kTwisterWords]);
    w[k] = twist(w[k], w[0], w[kShift - 1]);
    s.place = 0;
}

}  // namespace

void seed_python_random(PythonRandom& s, std::uint64_t seed) {
    // The seed's words, lowest first; zero is one word, as Python keys it.
    const std::uint32_t key[2] = {std::uint32_t(seed), std::uint32_t(seed >> 32)};
    const int length = key[1] ? 2 : 1;
    auto& w = s.words;
    seed_word(s, 19650218u);
    int i = 1, j = 0;
    // 624 steps from i = 1 wrap once and change w[1] twice, so the next loop starts at i = 2.
    for (int k = kTwisterWords; k; --k) {
        w[i] = (w[i] ^ ((w[i - 1] ^ (w[i - 1] >> 30)) * 1664525u)) + key[j] + std::uint32_t(j);
        if (++i >= kTwisterWords) w[0] = w[kTwisterWords - 1], i = 1;
        if (++j >= length) j = 0;
    }
    for (int k = kTwisterWords - 1; k; --k) {
        w[i] = (w[i] ^ ((w[i - 1] ^ (w[i - 1] >> 30)) * 1566083941u)) - std::uint32_t(i);
        if (++i >= kTwisterWords) w[0] = w[kTwisterWords - 1], i = 1;
    }
    // A nonzero word keeps the state from being all zeros, which refills would never leave.
    w[0] = 0x80000000u;
    s.place = kTwisterWords;
}

std::uint32_t next_word(PythonRandom& s) {
    // Read once: the place is never used unchecked, whatever the memory holds.
    std::uint32_t place = s.place;
    if (place >= kTwisterWords) refill(s), place = 0;
    s.place = place + 1;
    std::uint32_t y = s.words[place];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    return y ^ (y >> 18);
}

}  // namespace quelmora::batch
