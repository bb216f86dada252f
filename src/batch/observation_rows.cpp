#include "batch/observation_rows.h"

#include <cstdint>

#include "batch/half.h"
#include "core/cpu_features.h"
#include "learning/compact.h"
#include "learning/encode.h"

namespace quelmora::batch {
namespace {

// Encoded in the cache, then copied whole: a row of thousands is out of the cache, where the
// copy's full-line writes do not read the row's old bytes first, as the encoder's narrow,
// overlapping stores would.
[[gnu::always_inline]] inline void write_row(const SelfPlayGame& game, Bitboard observed, Precision precision,
                                             RowStream& stream, void* out) {
    if (precision == Precision::Float32) {
        alignas(64) float row[kObservationSize];
        encode_float32(game, observed, row);
        stream.write(out, row, sizeof row);
        return;
    }
    // Written as float16 straight away: the few values other than 0 and 1 are converted first.
    constexpr std::uint16_t kHalfOne = 0x3C00;
    alignas(64) std::uint16_t row[kObservationSize];
    encode_observation<std::uint16_t, kHalfOne>(game, observed, row, to_half);
    stream.write(out, row, sizeof row);
}

}  // namespace

void write_observation_row(const SelfPlayGame& game, Bitboard observed, Precision precision, RowStream& stream,
                           void* row) {
    with_wide_vectors<write_row>(game, observed, precision, stream, row);
}

std::int64_t first_bad_compact_row(const std::uint8_t* rows, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (int o = 0; o < 64; ++o)
            if (rows[i * kCompactBytes + o] >= kSquareCodes) return std::int64_t(i);
    return -1;
}

void stream_expanded_rows(const std::uint8_t* rows, std::size_t n, float* out) {
    RowStream stream;
    for (std::size_t i = 0; i < n; ++i) {
        alignas(64) float row[kObservationSize];
        expand_compact(rows + i * kCompactBytes, row);
        stream.write(out + i * kObservationSize, row, sizeof row);
    }
    stream.finish();
    stream_fence();
}

std::int64_t expand_compact_rows(const std::uint8_t* rows, std::size_t n, float* out) {
    const std::int64_t bad = first_bad_compact_row(rows, n);
    if (bad < 0) stream_expanded_rows(rows, n, out);
    return bad;
}

}  // namespace quelmora::batch
