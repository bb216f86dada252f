#include "batch/observation_rows.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "batch/half.h"
#include "batch/stream_copy.h"
#include "learning/encode.h"
#include "learning/vector_width.h"

namespace quelmora::batch {
namespace {

// Encoded in the cache, then copied whole: a row of thousands is out of the cache, where the
// copy's full-line writes do not read the row's old bytes first, as the encoder's narrow,
// overlapping stores would.
// Wide: compiled for AVX2, and streaming with its 32-byte stores.
template <bool Wide>
[[gnu::always_inline]] inline void write_row(const SelfPlayGame& game, Bitboard observed, Precision precision,
                                             void* out) {
    auto copy = [](void* to, const void* from, std::size_t bytes) {
        if constexpr (Wide)
            stream_copy_wide(to, from, bytes);
        else
            stream_copy(to, from, bytes);
    };
    if (precision == Precision::Float32) {
        alignas(64) std::uint32_t row[kObservationSize];
        encode_observation<std::uint32_t, std::bit_cast<std::uint32_t>(1.0f)>(
            game, observed, row,
            [](const float* in, std::uint32_t* bits, std::size_t n) { std::memcpy(bits, in, n * sizeof *in); });
        copy(out, row, sizeof row);
        return;
    }
    // Written as float16 straight away: the few values other than 0 and 1 are converted first.
    constexpr std::uint16_t kHalfOne = 0x3C00;
    alignas(64) std::uint16_t row[kObservationSize];
    encode_observation<std::uint16_t, kHalfOne>(game, observed, row, to_half);
    copy(out, row, sizeof row);
}

void write_portable(const SelfPlayGame& game, Bitboard observed, Precision precision, void* out) {
    write_row<false>(game, observed, precision, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void write_wide(const SelfPlayGame& game, Bitboard observed, Precision precision, void* out) {
    write_row<true>(game, observed, precision, out);
}
#endif

}  // namespace

void write_observation_row(const SelfPlayGame& game, Bitboard observed, Precision precision, void* row) {
#if defined(__x86_64__)
    if (wide_vectors()) return write_wide(game, observed, precision, row);
#endif
    write_portable(game, observed, precision, row);
}

}  // namespace quelmora::batch
