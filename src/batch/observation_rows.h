// A batch's observation rows: encoded where the cache holds them, then streamed to the caller's
// array past the cache (batch/row_stream.h).
#pragma once

#include "batch/row_stream.h"
#include "batch/step.h"
#include "core/bitboard.h"
#include "game/record.h"

namespace quelmora::batch {

// Writes the observation of `game`, the squares `observed` shown as seen (observed_squares in
// learning/observation.h), to `row` through `stream`: 64 * 35 values of `precision`, at any alignment.
void write_observation_row(const SelfPlayGame& game, Bitboard observed, Precision precision, RowStream& stream,
                           void* row);

}  // namespace quelmora::batch
