#include "learning/compact.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "core/cpu_features.h"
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

// The bytes after the ages: the rights, the opponent's material, zeros.
inline void write_tail(const SelfPlayGame& game, std::uint8_t* out) {
    const Position& p = game.position;
    const Colour us = p.side_to_move, them = opponent(us);
    const CastlingRights rights = p.castling[us];
    std::uint8_t tail[kCompactBytes - kCompactRights] = {
        std::uint8_t(((rights & kKingside) ? 1 : 0) | ((rights & kQueenside) ? 2 : 0))};
    const PieceKind kinds[5] = {Pawn, Knight, Bishop, Rook, Queen};
    for (int k = 0; k < 5; ++k) tail[1 + k] = std::uint8_t(count(pieces_of(p, kinds[k], them)));
    std::memcpy(out + kCompactRights, tail, sizeof tail);
}

[[gnu::always_inline]] inline void encode(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) {
    const encode_detail::SideToMove side(game);
    const std::uint8_t* codes = kCodes.of[side.us].data();
    const float* age = &game.mental_age[side.us * 64];
    std::uint16_t ages[64];
    for (Square o = 0; o < 64; ++o) {
        const Square i = o ^ side.flip;
        out[o] = codes[side.shown(observed, i) * 32 + cell_key(side.cells[i])];
        ages[o] = std::uint16_t(age[i] < float(kMostCompactAge) ? age[i] : float(kMostCompactAge));
    }
    std::memcpy(out + kCompactAges, ages, sizeof ages);  // little-endian on every target built
    write_tail(game, out);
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
    const std::uint32_t kingside = (row[kCompactRights] & 1) ? kOne : 0,
                        queenside = (row[kCompactRights] & 2) ? kOne : 0;
    std::memcpy(out + 0 * kChannels + kOwnKingside, &kingside, sizeof kingside);
    std::memcpy(out + 1 * kChannels + kOwnQueenside, &queenside, sizeof queenside);
}

void encode_portable(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) { encode(game, observed, out); }

#if defined(__x86_64__)
// The channel of an occupant, from a key of 4 bits: kind * 2 + colour for a piece, 12 for none.
// Presence and belief share it: a piece's channel of either group counts from the group's first
// (kVisibleOwn, kBelievedOwn), and nothing is 12 past it in both (kVisibleEmpty, kBelievedEmpty).
constexpr std::array<std::array<std::uint8_t, 16>, 2> kChannelOfKey = [] {
    std::array<std::array<std::uint8_t, 16>, 2> of{};
    for (int us = 0; us < 2; ++us)
        for (int key = 0; key < 16; ++key)
            of[us][key] =
                std::uint8_t(key >= 12 ? kVisibleEmpty : ((key & 1) == us ? kVisibleOwn : kVisibleEnemy) + key / 2);
    return of;
}();
static_assert(kVisibleEmpty == kBelievedEmpty - kBelievedOwn && kVisibleEnemy == kBelievedEnemy - kBelievedOwn);
constexpr std::array<std::uint8_t, 16> kTimesBeliefCodes = [] {
    std::array<std::uint8_t, 16> of{};
    for (int c = 0; c < 14; ++c) of[c] = std::uint8_t(c * kBeliefCodes);
    return of;
}();

[[gnu::target("avx2")]] inline __m256i table(const std::array<std::uint8_t, 16>& values) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values.data())));
}

// 0xFF in byte j where bit j of `bits` is set.
[[gnu::target("avx2")]] inline __m256i byte_mask(std::uint32_t bits) {
    const __m256i spread =
        _mm256_shuffle_epi8(_mm256_set1_epi32(int(bits)),
                            _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(std::int64_t(0x8040201008040201));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// A board byte colour | kind << 4, or a belief cell colour | kind << 8 read as 16 bits: its key
// (kind << 1 | colour & 1) from bits 0 and 4-6, or 0 and 8-10.
template <int KindShift>
[[gnu::target("avx2")]] inline __m256i keys_of(__m256i values, __m256i low_bit) {
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(values, KindShift - 1), _mm256_set1_epi8(0x0E)),
                           _mm256_and_si256(values, low_bit));
}

// The board bytes of out-ranks first to first + 3; out-rank r is true rank r ^ flip.
[[gnu::target("avx2")]] inline __m256i board_ranks(const Position& p, int first, int flip) {
    std::int64_t rank[4];
    for (int r = 0; r < 4; ++r) std::memcpy(&rank[r], &p.board[8 * ((first + r) ^ flip)], 8);
    return _mm256_set_epi64x(rank[3], rank[2], rank[1], rank[0]);
}

// The belief cells of out-ranks first and first + 1, 16 bytes a rank.
[[gnu::target("avx2")]] inline __m256i cell_ranks(const unsigned char* cells, int first, int flip) {
    const auto* low = reinterpret_cast<const __m128i*>(cells + 16 * (first ^ flip));
    const auto* high = reinterpret_cast<const __m128i*>(cells + 16 * ((first + 1) ^ flip));
    return _mm256_set_m128i(_mm_loadu_si128(high), _mm_loadu_si128(low));
}

// The codes of the 64 out-squares, 32 at a time: the same codes as encode().
[[gnu::target("avx2")]] void codes_wide(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) {
    const Position& p = game.position;
    const Colour us = p.side_to_move;
    const int flip = out_square(us, 0) >> 3;
    const Bitboard seen = us == White ? observed : __builtin_bswap64(observed);  // by out-square
    const __m256i channels = table(kChannelOfKey[us]), scaled = table(kTimesBeliefCodes);
    const __m256i hidden = _mm256_set1_epi8(kNotVisible);
    const auto* cells = reinterpret_cast<const unsigned char*>(&game.mental_boards[us * 64]);
    for (int half = 0; half < 2; ++half) {
        const int first = 4 * half;
        const __m256i here =
            _mm256_shuffle_epi8(channels, keys_of<4>(board_ranks(p, first, flip), _mm256_set1_epi8(1)));
        const __m256i shown = _mm256_blendv_epi8(hidden, here, byte_mask(std::uint32_t(seen >> (32 * half))));
        const __m256i one = _mm256_set1_epi16(1);
        const __m256i keys = _mm256_packus_epi16(keys_of<8>(cell_ranks(cells, first, flip), one),
                                                 keys_of<8>(cell_ranks(cells, first + 2, flip), one));
        const __m256i belief = _mm256_shuffle_epi8(channels, _mm256_permute4x64_epi64(keys, 0xD8));
        const __m256i codes = _mm256_add_epi8(_mm256_shuffle_epi8(scaled, shown), belief);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * half), codes);
    }
}

// The ages of one pair of out-ranks, saturated to kMostCompactAge, as 16 uint16.
[[gnu::target("avx2")]] inline __m256i ages_of(const float* age, int first, int flip) {
    const __m256 most = _mm256_set1_ps(float(kMostCompactAge));
    const __m256i low = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_loadu_ps(age + 8 * (first ^ flip)), most));
    const __m256i high = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_loadu_ps(age + 8 * ((first + 1) ^ flip)), most));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
}

[[gnu::target("avx2")]] void ages_wide(const SelfPlayGame& game, std::uint8_t* out) {
    const Colour us = game.position.side_to_move;
    const float* age = &game.mental_age[us * 64];
    for (int r = 0; r < 8; r += 2)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + kCompactAges + 16 * r),
                            ages_of(age, r, out_square(us, 0) >> 3));
}

[[gnu::target("avx2")]] void encode_wide(const SelfPlayGame& game, Bitboard observed, std::uint8_t* out) {
    codes_wide(game, observed, out);
    ages_wide(game, out);
    write_tail(game, out);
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
    with_wide_vectors<expand>(row, reinterpret_cast<std::uint32_t*>(out));
}

}  // namespace quelmora
