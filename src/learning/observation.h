// The network's view of a game: 64 squares x 35 channels, seen from the side to move.
#pragma once

#include <array>

#include "core/bitboard.h"
#include "game/record.h"

namespace quelmora {

inline constexpr int kChannels = 35;
inline constexpr int kObservationSize = 64 * kChannels;
using Observation = std::array<float, kObservationSize>;

// The first channel of each group; a piece's channel is its group's first plus its kind.
inline constexpr int kVisibleOwn = 0;
inline constexpr int kVisibleEnemy = 6;
inline constexpr int kVisibleEmpty = 12;
inline constexpr int kNotVisible = 13;
inline constexpr int kBelievedOwn = 14;
inline constexpr int kBelievedEnemy = 20;
inline constexpr int kBelievedEmpty = 26;
inline constexpr int kStaleness = 27;
inline constexpr int kOwnKingside = 28;
inline constexpr int kOwnQueenside = 29;
inline constexpr int kEnemyMissing = 30;

// Square-major: value [out_square * 35 + channel], where the out-square mirrors the ranks when
// Black is to move, so that the side to move always sits on out-squares 0..7.
//   0-5   visible own pawn..king          14-19  believed own pawn..king
//   6-11  visible enemy pawn..king        20-25  believed enemy pawn..king
//   12    visible and empty               26     believed empty
//   13    not visible                     27     staleness 1 / (age + 1)
//   28    own kingside right (out-square 0 only)   29  own queenside right (out-square 1 only)
//   30-34 enemy pawns, knights, bishops, rooks, queens missing: (8-p)/8, (2-n)/2, (2-b)/2,
//         (2-r)/2, 1-q, on every square, from the true position.
// With `oracle` every square counts as visible; only the presence channels 0-13 change.
Observation encode_flat_with_oracle(const SelfPlayGame& game, bool oracle);
// The same written to `out`, kObservationSize floats, each exactly once.
void encode_into(const SelfPlayGame& game, bool oracle, float* out);

// The squares that the observation shows as seen: what the side to move sees, or every square.
Bitboard observed_squares(const SelfPlayGame& game, bool oracle);
// encode_into for a caller that knows observed_squares(game, oracle) already: a step has just
// computed what the side to move sees, for its look.
void encode_seen(const SelfPlayGame& game, Bitboard observed, float* out);

}  // namespace quelmora
