// A batch's observation rows: encoded where the cache holds them, then streamed to the caller's
// array past the cache (batch/row_stream.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "batch/row_stream.h"
#include "batch/step.h"
#include "core/bitboard.h"
#include "game/record.h"

namespace quelmora::batch {

// Writes the observation of `game`, the squares `observed` shown as seen (observed_squares in
// learning/observation.h), to `row` through `stream`: 64 * 35 values of `precision`, at any alignment.
void write_observation_row(const SelfPlayGame& game, Bitboard observed, Precision precision, RowStream& stream,
                           void* row);
// The first of `n` compact rows that holds a byte that is no square code, or -1.
std::int64_t first_bad_compact_row(const std::uint8_t* rows, std::size_t n);
// Expands `n` compact rows, each without a bad byte, into `out`, n observations of 64 * 35
// floats (expand_compact), streamed past the cache and fenced.
void stream_expanded_rows(const std::uint8_t* rows, std::size_t n, float* out);
// Both in turn: returns the first bad row, and then writes nothing, or -1 when every row was written.
std::int64_t expand_compact_rows(const std::uint8_t* rows, std::size_t n, float* out);

}  // namespace quelmora::batch
