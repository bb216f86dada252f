#include "learning/compact.h"

#include <bit>
#include <cstring>

#include "learning/cpu_features.h"
#include "learning/encode.h"

namespace quelmora {
namespace {

using encode_detail::cell_key;
using encode_detail::kChannelsOf;

// A square's code from its shown presence channel (0-13) and its belief cell, by side to move.
struct SquareCodes {
    std::array<std::array<std::uint8_t, 14 * 32>, 2> of{};
    constexpr SquareCodes() {
        for (int us = 0; us < 2; ++us)
            for (int shown = 0; shown < 14; ++shown)
                for (int key = 0; key < 32; ++key)
                    of[us][shown * 32 + key] =
                        std::uint8_t(shown * kBeliefCodes + kChannelsOf.belief[us][key] - kBelievedOwn);
    }
};
inline constexpr SquareCodes kCodes{};

[[gnu::always_inline]] inline void encode(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) {
    const Position& p = game.position;
    const Colour us = p.side_to_move, them = opponent(us);
    const Square flip = out_square(us, 0);  // out-square o is true square o ^ flip
    const std::uint8_t* presence = kChannelsOf.presence[us].data();
    const std::uint8_t* codes = kCodes.of[us].data();
    const BeliefCell* cells = &game.mental_boards[us * 64];
    const float* age = &game.mental_age[us * 64];
    std::uint16_t ages[64];
    for (Square o = 0; o < 64; ++o) {
        const Square i = o ^ flip;
        // Without a branch, as the float observation: whether a square is seen follows no pattern.
        const unsigned seen = unsigned(observed >> i) & 1, here = presence[p.board[i] & 127];
        const unsigned shown = kNotVisible + ((here - kNotVisible) & (0u - seen));
        out[o] = codes[shown * 32 + cell_key(cells[i])];
        ages[o] = std::uint16_t(age[i] < float(kMostCompactAge) ? age[i] : float(kMostCompactAge));
    }
    std::memcpy(out + kCompactAges, ages, sizeof ages);  // little-endian on every target built
    const CastlingRights rights = p.castling[us];
    std::uint8_t tail[kCompactBytes - kCompactRights] = {
        std::uint8_t(((rights & kKingside) ? 1 : 0) | ((rights & kQueenside) ? 2 : 0))};
    const PieceKind kinds[5] = {Pawn, Knight, Bishop, Rook, Queen};
    for (int k = 0; k < 5; ++k) tail[1 + k] = std::uint8_t(count(pieces_of(p, kinds[k], them)));
    std::memcpy(out + kCompactRights, tail, sizeof tail);
}

// The presence channel and the belief channel of every code.
struct CodeChannels {
    std::uint8_t presence[kSquareCodes]{}, belief[kSquareCodes]{};
    constexpr CodeChannels() {
        for (int code = 0; code < kSquareCodes; ++code) {
            presence[code] = std::uint8_t(code / kBeliefCodes);
            belief[code] = std::uint8_t(kBelievedOwn + code % kBeliefCodes);
        }
    }
};
inline constexpr CodeChannels kChannelsOfCode{};

// The same wide copies from ready rows as the encoder (learning/encode.h), from the row's bytes.
[[gnu::always_inline]] inline void expand(const std::uint8_t* row, std::uint32_t* out) {
    using namespace encode_detail;
    static constexpr std::uint32_t kOne = std::bit_cast<std::uint32_t>(1.0f);
    static constexpr OneHotRows<std::uint32_t, kOne> kRows;
    const std::uint8_t* counts = row + kCompactCounts;
    const float material[5] = {(8.0f - counts[0]) * 0.125f, (2.0f - counts[1]) * 0.5f, (2.0f - counts[2]) * 0.5f,
                               (2.0f - counts[3]) * 0.5f, 1.0f - counts[4]};
    std::uint32_t tail[kTailWidth]{};
    std::memcpy(tail + (kEnemyMissing - kStaleness), material, sizeof material);
    std::uint16_t ages[64];
    std::memcpy(ages, row + kCompactAges, sizeof ages);
    for (int o = 0; o < 64; ++o) {
        const unsigned code = row[o];
        const float staleness = 1.0f / (float(ages[o]) + 1.0f);
        std::uint32_t* square = out + o * kChannels;
        copy_vectors<sizeof kRows.presence[0]>(square, kRows.presence[kChannelsOfCode.presence[code]]);
        copy_vectors<sizeof kRows.belief[0]>(square + kBelievedOwn,
                                             kRows.belief[kChannelsOfCode.belief[code] - kBelievedOwn]);
        copy_vectors<sizeof tail>(square + kStaleness, tail);
        std::memcpy(square + kStaleness, &staleness, sizeof staleness);
    }
    const std::uint32_t kingside = (row[kCompactRights] & 1) ? kOne : 0, queenside = (row[kCompactRights] & 2) ? kOne : 0;
    std::memcpy(out + 0 * kChannels + kOwnKingside, &kingside, sizeof kingside);
    std::memcpy(out + 1 * kChannels + kOwnQueenside, &queenside, sizeof queenside);
}

void expand_portable(const std::uint8_t* row, float* out) { expand(row, reinterpret_cast<std::uint32_t*>(out)); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void expand_wide(const std::uint8_t* row, float* out) {
    expand(row, reinterpret_cast<std::uint32_t*>(out));
}
#endif

void encode_portable(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) { encode(game, observed, out); }

#if defined(__x86_64__)
[[gnu::target("avx2")]] void encode_wide(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) {
    encode(game, observed, out);
}
#endif

}  // namespace

void encode_compact(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) {
#if defined(__x86_64__)
    if (wide_vectors()) return encode_wide(game, observed, out);
#endif
    encode_portable(game, observed, out);
}

void expand_compact(const std::uint8_t* row, float* out) {
#if defined(__x86_64__)
    if (wide_vectors()) return expand_wide(row, out);
#endif
    expand_portable(row, out);
}

}  // namespace quelmora
