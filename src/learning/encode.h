// The observation encoder itself, writing a row in any number format: float32 for the
// per-game API, float16 for a batch that asks for it, without a float32 row in between.
//
// Each square is a few wide copies from ready rows that overlap, later ones over earlier ones,
// so that nothing is zero-filled first: the presence group, the belief group, then the square's
// tail (staleness, rights, materials), and the staleness value itself. The caller streams the
// row out of the cache; what the encoder costs is the stores it makes in the cache.
//
// Defined in a header and always inlined, so that a caller compiled for wider vectors (AVX2,
// chosen at run time by with_wide_vectors, core/cpu_features.h) copies with them: the same
// copies, so the same bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "learning/observation.h"

namespace quelmora {

namespace encode_detail {

// The channel of each group of one-hot values is found from the square's byte (Position::board,
// colour | kind << 4) or its belief cell, seen from the side to move (index: colour).
struct OccupantChannels {
    std::array<std::array<std::uint8_t, 128>, 2> presence{};  // by square byte
    std::array<std::array<std::uint8_t, 32>, 2> belief{};     // by cell_key
    constexpr OccupantChannels() {
        for (int us = 0; us < 2; ++us)
            for (int colour = 0; colour < 4; ++colour)
                for (int kind = 0; kind < 8; ++kind) {
                    const bool own = colour == us;
                    presence[us][colour | kind << 4] =
                        std::uint8_t(kind == NoPiece ? kVisibleEmpty : (own ? kVisibleOwn : kVisibleEnemy) + kind);
                    belief[us][colour * 8 + kind] = std::uint8_t(
                        colour == NoColour ? kBelievedEmpty : (own ? kBelievedOwn : kBelievedEnemy) + kind);
                }
    }
};
inline constexpr OccupantChannels kChannelsOf{};

constexpr int cell_key(BeliefCell cell) { return (cell.colour & 3) * 8 + (cell.kind & 7); }

// What an encoder reads of a game: its position and the beliefs of the side to move, whose
// out-square o is true square o ^ flip.
struct SideToMove {
    const Position& p;
    Colour us;
    Square flip;
    const std::uint8_t* presence;
    const BeliefCell* cells;

    explicit SideToMove(const SelfPlayGame& game)
        : p(game.position),
          us(p.side_to_move),
          flip(out_square(us, 0)),
          presence(kChannelsOf.presence[us].data()),
          cells(&game.mental_boards[us * 64]) {}

    // The presence channel shown on true square i: its occupant's where `visible` has it, else
    // kNotVisible. Without a branch: whether a square is seen and what stands on it follow no
    // pattern a branch predictor could learn, and a mispredicted branch costs more than a square's work.
    unsigned shown(Bitboard visible, Square i) const {
        const unsigned seen = unsigned(visible >> i) & 1, here = presence[p.board[i] & 127];
        return kNotVisible + ((here - kNotVisible) & (0u - seen));
    }
};

// Ready rows, as wide as a few whole vectors: a presence row covers channels 0-15 (14 and 15
// zero, the belief group follows over them), a belief row channels 14-29 (27-29 zero, the tail
// follows), and the tail 27-34.
inline constexpr int kPresenceWidth = 16, kBeliefWidth = 16, kTailWidth = 8;
static_assert(kBelievedOwn + kBeliefWidth > kStaleness && kStaleness + kTailWidth == kChannels);

template <typename Bits, Bits One>
struct OneHotRows {
    alignas(64) Bits presence[kBelievedOwn][kPresenceWidth]{};
    alignas(64) Bits belief[kStaleness - kBelievedOwn][kBeliefWidth]{};
    constexpr OneHotRows() {
        for (int c = 0; c < kBelievedOwn; ++c) presence[c][c] = One;
        for (int c = 0; c < kStaleness - kBelievedOwn; ++c) belief[c][c] = One;
    }
};

// 1 / (age + 1) of each true square, then the five materials: how much of the opponent's
// material is gone, the same on every square. Kings are not counted.
inline void numbers_of(const SelfPlayGame& game, float* numbers) {
    const Position& p = game.position;
    const Colour us = p.side_to_move, them = opponent(us);
    const float* age = &game.mental_age[us * 64];
    for (int i = 0; i < 64; ++i) numbers[i] = 1.0f / (age[i] + 1.0f);
    auto n = [&](PieceKind k) { return float(count(pieces_of(p, k, them))); };
    const float material[5] = {(8.0f - n(Pawn)) * 0.125f, (2.0f - n(Knight)) * 0.5f, (2.0f - n(Bishop)) * 0.5f,
                               (2.0f - n(Rook)) * 0.5f, 1.0f - n(Queen)};
    std::memcpy(numbers + 64, material, sizeof material);
}

// Copies Bytes (a multiple of 16) in 32-byte pieces and a 16-byte one. The compiler's own
// copy of a fixed size moves 16 bytes at a time even where AVX2 is enabled; with half as many
// stores the square's copies wait less behind the streamed stores of earlier rows.
template <std::size_t Bytes>
[[gnu::always_inline]] inline void copy_vectors(void* to, const void* from) {
    static_assert(Bytes % 16 == 0);
    using Wide = unsigned char __attribute__((vector_size(32)));
    using Narrow = unsigned char __attribute__((vector_size(16)));
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    std::size_t k = 0;
    for (; k + 32 <= Bytes; k += 32) {
        Wide piece;
        std::memcpy(&piece, in + k, sizeof piece);
        std::memcpy(out + k, &piece, sizeof piece);
    }
    if constexpr (Bytes % 32 != 0) {
        Narrow piece;
        std::memcpy(&piece, in + k, sizeof piece);
        std::memcpy(out + k, &piece, sizeof piece);
    }
}

}  // namespace encode_detail

// Writes the observation of `game` (layout in observation.h) to `out`, the squares of `visible`
// shown as seen (observed_squares), 64 * 35 values whose bits are of type Bits: One is the bits
// of 1.0, and convert(const float*, Bits*, n) gives the bits of n float32 values. Values 0 are
// all-zero bits in every format this is used with.
template <typename Bits, Bits One, typename Convert>
[[gnu::always_inline]] inline void encode_observation(const SelfPlayGame& game, Bitboard visible, Bits* out,
                                                      Convert convert) {
    using namespace encode_detail;
    static constexpr OneHotRows<Bits, One> kRows;
    float values[64 + 5];
    numbers_of(game, values);
    Bits numbers[64 + 5];
    convert(values, numbers, 64 + 5);
    // Channels 27-34 of every square: the staleness (written over it), the two rights (0 but on
    // two squares, set below) and the five materials.
    Bits tail[kTailWidth]{};
    std::memcpy(tail + (kEnemyMissing - kStaleness), numbers + 64, 5 * sizeof(Bits));

    const SideToMove side(game);
    const std::uint8_t* belief = kChannelsOf.belief[side.us].data();
    for (Square o = 0; o < 64; ++o) {
        const Square i = o ^ side.flip;
        Bits* square = out + o * kChannels;
        copy_vectors<sizeof kRows.presence[0]>(square, kRows.presence[side.shown(visible, i)]);
        copy_vectors<sizeof kRows.belief[0]>(square + kBelievedOwn,
                                             kRows.belief[belief[cell_key(side.cells[i])] - kBelievedOwn]);
        copy_vectors<sizeof tail>(square + kStaleness, tail);
        std::memcpy(square + kStaleness, numbers + i, sizeof(Bits));
    }
    // The rights sit on the side's first two out-squares only (a1 and b1 of its own frame).
    const CastlingRights rights = side.p.castling[side.us];
    const Bits kingside = (rights & kKingside) ? One : Bits{0}, queenside = (rights & kQueenside) ? One : Bits{0};
    std::memcpy(out + 0 * kChannels + kOwnKingside, &kingside, sizeof kingside);
    std::memcpy(out + 1 * kChannels + kOwnQueenside, &queenside, sizeof queenside);
}

// The float32 observation: values are their own bits.
[[gnu::always_inline]] inline void encode_float32(const SelfPlayGame& game, Bitboard visible, float* out) {
    encode_observation<std::uint32_t, std::bit_cast<std::uint32_t>(1.0f)>(
        game, visible, reinterpret_cast<std::uint32_t*>(out),
        [](const float* in, std::uint32_t* bits, std::size_t n) { std::memcpy(bits, in, n * sizeof *in); });
}

}  // namespace quelmora
