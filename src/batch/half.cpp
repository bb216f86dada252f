#include "batch/half.h"

#include <bit>
#include <cstring>

#include "core/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quelmora::batch {
namespace {

// Rounds away the `shift` low bits of `bits`, to nearest with ties to even.
std::uint32_t round_off(std::uint32_t bits, int shift) {
    const std::uint32_t kept = bits >> shift;
    const std::uint32_t rest = bits & ((std::uint32_t{1} << shift) - 1);
    const std::uint32_t half = std::uint32_t{1} << (shift - 1);
    return kept + (rest > half || (rest == half && (kept & 1)));
}

std::uint16_t half_of(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    const std::uint32_t magnitude = bits & 0x7FFFFFFF;
    if (magnitude > 0x7F800000) return std::uint16_t(sign | 0x7E00 | (magnitude >> 13 & 0x1FF));  // NaN stays NaN
    if (magnitude >= 0x477FF000) return std::uint16_t(sign | 0x7C00);  // 65520 and above round to infinity
    if (magnitude >= 0x38800000)  // 2^-14 and above: a normal float16, its exponent rebased from 127 to 15
        return std::uint16_t(sign | round_off(magnitude - (112u << 23), 13));
    const int exponent = int(magnitude >> 23);
    if (exponent < 102) return std::uint16_t(sign);  // below 2^-25, which rounds to 0 as a tie
    // A subnormal float16 counts units of 2^-24: the 24-bit significand times 2^(exponent - 126).
    return std::uint16_t(sign | round_off((magnitude & 0x7FFFFF) | 0x800000, 126 - exponent));
}

void to_half_portable(const float* in, std::uint16_t* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out[k] = half_of(in[k]);
}

#if defined(__x86_64__)
// The F16C instruction converts eight values at once with the same rounding; the last few go
// through it too, from a copy padded to eight (an observation has 69 values to convert).
__attribute__((target("avx,f16c"))) __m128i eight_halves(const float* in) {
    return _mm256_cvtps_ph(_mm256_loadu_ps(in), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

__attribute__((target("avx,f16c"))) void to_half_f16c(const float* in, std::uint16_t* out, std::size_t n) {
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), eight_halves(in + k));
    if (k == n) return;
    float rest[8] = {};
    std::uint16_t halves[8];
    std::memcpy(rest, in + k, (n - k) * sizeof *in);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), eight_halves(rest));
    std::memcpy(out + k, halves, (n - k) * sizeof *out);
}
#endif

}  // namespace

void to_half(const float* in, std::uint16_t* out, std::size_t n) {
#if defined(__x86_64__)
    if (has_f16c()) return to_half_f16c(in, out, n);
#endif
    to_half_portable(in, out, n);
}

}  // namespace quelmora::batch
