// The observation encoder itself, writing a row in any number format: float32 for the
// per-game API, float16 for a batch that asks for it, without a float32 row in between.
//
// Every value of the row is written exactly once, each square's one-hot groups copied from ready
// rows, so that nothing is zero-filled first: at thousands of games per step the rows leave the
// cache, and the bytes written are what the encoder costs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "learning/observation.h"
#include "perception/visibility.h"

namespace quelmora {

namespace encode_detail {

// Where each square's one-hot presence and belief channels are, and its staleness, material and
// rights, before they take the number format of the row.
struct SquareValues {
    std::uint8_t presence[64];  // channel 0-13 set on true square i
    std::uint8_t belief[64];    // channel 14-26 set on true square i
    float numbers[64 + 5];      // the staleness of true square i, then the five materials
};

// The one-hot groups as ready rows: presence channels 0-13 for each set channel, belief channels
// 14-26 for each; copying one is a few wide stores, where setting channels one by one over
// zeros would write the square twice.
template <typename Bits, Bits One>
struct OneHotRows {
    static constexpr int kPresence = kBelievedOwn, kBelief = kStaleness - kBelievedOwn;
    Bits presence[kPresence][kPresence]{};
    Bits belief[kBelief][kBelief]{};
    constexpr OneHotRows() {
        for (int c = 0; c < kPresence; ++c) presence[c][c] = One;
        for (int c = 0; c < kBelief; ++c) belief[c][c] = One;
    }
};

// The channel set for each occupant (colour * 8 + kind, as a square or a belief cell holds it) of
// the presence and the belief groups, seen from `us`.
struct OccupantChannels {
    std::uint8_t presence[32], belief[32];
    explicit OccupantChannels(Colour us) {
        for (int colour = 0; colour < 4; ++colour)
            for (int kind = 0; kind < 8; ++kind) {
                presence[colour * 8 + kind] = std::uint8_t(
                    kind == NoPiece ? kVisibleEmpty : (colour == us ? kVisibleOwn : kVisibleEnemy) + kind);
                belief[colour * 8 + kind] = std::uint8_t(
                    colour == NoColour ? kBelievedEmpty : (colour == us ? kBelievedOwn : kBelievedEnemy) + kind);
            }
    }
};

inline int occupant_key(Occupant o) { return (o.colour & 3) * 8 + (o.kind & 7); }

// Without a branch per square: whether a square is seen and what stands on it follow no pattern
// a branch predictor could learn, and a mispredicted branch costs more than a square's work.
inline void gather(const SelfPlayGame& game, Bitboard visible, SquareValues& v) {
    const Position& p = game.position;
    const Colour us = p.side_to_move, them = opponent(us);
    const float* age = &game.mental_age[us * 64];
    const BeliefCell* cells = &game.mental_boards[us * 64];
    const OccupantChannels channels(us);
    for (Square i = 0; i < 64; ++i) {
        const unsigned seen = unsigned(visible >> i) & 1, here = channels.presence[occupant_key(occupant_at(p, i))];
        v.presence[i] = std::uint8_t(kNotVisible + ((here - kNotVisible) & (0u - seen)));
        v.belief[i] = channels.belief[occupant_key(cells[i])];
    }
    for (int i = 0; i < 64; ++i) v.numbers[i] = 1.0f / (age[i] + 1.0f);
    // How much of the opponent's material is gone, the same on every square. Kings are not counted.
    auto n = [&](PieceKind k) { return float(count(pieces_of(p, k, them))); };
    const float material[5] = {(8.0f - n(Pawn)) * 0.125f, (2.0f - n(Knight)) * 0.5f, (2.0f - n(Bishop)) * 0.5f,
                               (2.0f - n(Rook)) * 0.5f, 1.0f - n(Queen)};
    std::memcpy(v.numbers + 64, material, sizeof material);
}

}  // namespace encode_detail

// Writes the observation of `game` (layout in observation.h) to `out`, the squares of `visible`
// shown as seen (observed_squares), 64 * 35 values whose bits are of type Bits: One is the bits of 1.0, and convert(const float*, Bits*, n) gives the
// bits of n float32 values. Values 0 are all-zero bits in every format this is used with.
template <typename Bits, Bits One, typename Convert>
void encode_observation(const SelfPlayGame& game, Bitboard visible, Bits* out, Convert convert) {
    static constexpr encode_detail::OneHotRows<Bits, One> kRows;
    using Rows = encode_detail::OneHotRows<Bits, One>;
    encode_detail::SquareValues v;
    encode_detail::gather(game, visible, v);
    Bits numbers[64 + 5];
    convert(v.numbers, numbers, 64 + 5);
    // Channels 28-34 of every square: the two rights (0 but on two squares, set below) and the
    // five materials.
    Bits tail[kChannels - kOwnKingside]{};
    std::memcpy(tail + (kEnemyMissing - kOwnKingside), numbers + 64, 5 * sizeof(Bits));

    const Colour us = game.position.side_to_move;
    for (Square o = 0; o < 64; ++o) {
        const Square i = out_square(us, o);
        Bits* square = out + o * kChannels;
        std::memcpy(square, kRows.presence[v.presence[i]], sizeof kRows.presence[0]);
        std::memcpy(square + kBelievedOwn, kRows.belief[v.belief[i] - kBelievedOwn], sizeof kRows.belief[0]);
        std::memcpy(square + kStaleness, numbers + i, sizeof(Bits));
        std::memcpy(square + kOwnKingside, tail, sizeof tail);
    }
    static_assert(Rows::kPresence + Rows::kBelief == kStaleness);
    // The rights sit on the side's first two out-squares only (a1 and b1 of its own frame).
    const CastlingRights rights = game.position.castling[us];
    const Bits kingside = (rights & kKingside) ? One : Bits{0}, queenside = (rights & kQueenside) ? One : Bits{0};
    std::memcpy(out + 0 * kChannels + kOwnKingside, &kingside, sizeof kingside);
    std::memcpy(out + 1 * kChannels + kOwnQueenside, &queenside, sizeof queenside);
}

}  // namespace quelmora
