// The compact observation: the information of the 64 x 35 observation (observation.h) in 200
// bytes, for a learner that expands it on its own device or feeds the square codes to an
// embedding.
//
// Bytes of one row, squares in the observation's out-square order (mirrored for Black):
//   0-63     the square's code: presence * 13 + belief, where presence is the channel 0-13 set
//            on the square and belief the channel 14-26 minus 14; 182 codes in all
//   64-191   the age of the square's belief, uint16 little-endian, 65535 for every age from
//            65535 up (staleness is 1 / (age + 1))
//   192      the rights of the side to move: bit 0 kingside, bit 1 queenside
//   193-197  the opponent's pawns, knights, bishops, rooks and queens in the true position
//   198-199  zero
#pragma once

#include <cstdint>

#include "core/bitboard.h"
#include "game/record.h"

namespace quelmora {

inline constexpr int kCompactBytes = 200;
inline constexpr int kBeliefCodes = 13;  // channels 14-26
inline constexpr int kSquareCodes = 14 * kBeliefCodes;
inline constexpr int kCompactAges = 64, kCompactRights = 192, kCompactCounts = 193;
inline constexpr std::uint16_t kMostCompactAge = 65535;

// Writes the compact row of `game` to `out` (kCompactBytes, each exactly once), the squares of
// `observed` shown as seen (observed_squares in observation.h).
void encode_compact(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out);

// Writes the observation that a compact row holds to `out` (kObservationSize floats, each exactly
// once): what encode_seen writes for the game and squares the row was encoded from, bit for bit
// while no age is past kMostCompactAge. The row's codes must be below kSquareCodes.
void expand_compact(const std::uint8_t* row, float* out);

}  // namespace quelmora
