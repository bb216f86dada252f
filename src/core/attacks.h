// Attack sets of every piece kind, looked up in tables that the compiler builds.
//
// These are plain geometric sets: which squares a piece reaches on a given occupancy, own and
// enemy pieces alike. Move generation, visibility and the FEN sanity test all read them.
#pragma once

#include <array>

#include "core/bitboard.h"

namespace quelmora {
namespace detail {

struct Step {
    int file;
    int rank;
};

// The squares reached from s by each of the steps, one step each.
template <std::size_t N>
constexpr Bitboard leaper_targets(Square s, const std::array<Step, N>& steps) {
    Bitboard targets = 0;
    for (Step step : steps) {
        int f = file_of(s) + step.file, r = rank_of(s) + step.rank;
        if (f >= 0 && f < 8 && r >= 0 && r < 8) targets |= square_bb(make_square(f, r));
    }
    return targets;
}

template <std::size_t N>
constexpr std::array<Bitboard, 64> leaper_table(const std::array<Step, N>& steps) {
    std::array<Bitboard, 64> table{};
    for (Square s = 0; s < 64; ++s) table[s] = leaper_targets(s, steps);
    return table;
}

constexpr std::array<Step, 8> kKnightSteps{{{1, 2}, {2, 1}, {2, -1}, {1, -2}, {-1, -2}, {-2, -1}, {-2, 1}, {-1, 2}}};
constexpr std::array<Step, 8> kKingSteps{{{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
constexpr std::array<Step, 2> kWhitePawnSteps{{{-1, 1}, {1, 1}}};
constexpr std::array<Step, 2> kBlackPawnSteps{{{-1, -1}, {1, -1}}};

inline constexpr auto kKnightTable = leaper_table(kKnightSteps);
inline constexpr auto kKingTable = leaper_table(kKingSteps);
inline constexpr std::array<std::array<Bitboard, 64>, 2> kPawnTable{leaper_table(kWhitePawnSteps),
                                                                    leaper_table(kBlackPawnSteps)};

// Sliding directions. The first four run towards higher squares, so the nearest blocker on
// them is the lowest member of the blocked ray; the last four run towards lower squares.
enum Direction { North, East, NorthEast, NorthWest, South, West, SouthWest, SouthEast };
constexpr std::array<Step, 8> kDirections{{{0, 1}, {1, 0}, {1, 1}, {-1, 1}, {0, -1}, {-1, 0}, {-1, -1}, {1, -1}}};

// Every square from s to the board's edge in one direction, s itself excluded.
constexpr Bitboard ray_from(Square s, Step step) {
    Bitboard ray = 0;
    for (int f = file_of(s) + step.file, r = rank_of(s) + step.rank; f >= 0 && f < 8 && r >= 0 && r < 8;
         f += step.file, r += step.rank)
        ray |= square_bb(make_square(f, r));
    return ray;
}

constexpr std::array<std::array<Bitboard, 64>, 8> ray_table() {
    std::array<std::array<Bitboard, 64>, 8> table{};
    for (int d = 0; d < 8; ++d)
        for (Square s = 0; s < 64; ++s) table[d][s] = ray_from(s, kDirections[d]);
    return table;
}

inline constexpr auto kRays = ray_table();

// The ray up to and including its first occupied square.
template <Direction D>
constexpr Bitboard ray_attacks(Square s, Bitboard occupied) {
    Bitboard ray = kRays[D][s];
    Bitboard blockers = ray & occupied;
    if (!blockers) return ray;
    Square first = D < South ? lowest(blockers) : highest(blockers);
    return ray ^ kRays[D][first];
}

}  // namespace detail

constexpr Bitboard knight_attacks(Square s) { return detail::kKnightTable[s]; }
constexpr Bitboard king_attacks(Square s) { return detail::kKingTable[s]; }
// The two diagonal squares one rank ahead of a pawn of colour c (none beyond the board's edge).
constexpr Bitboard pawn_attacks(Colour c, Square s) { return detail::kPawnTable[c][s]; }

constexpr Bitboard bishop_attacks(Square s, Bitboard occupied) {
    using namespace detail;
    return ray_attacks<NorthEast>(s, occupied) | ray_attacks<NorthWest>(s, occupied) |
           ray_attacks<SouthWest>(s, occupied) | ray_attacks<SouthEast>(s, occupied);
}

constexpr Bitboard rook_attacks(Square s, Bitboard occupied) {
    using namespace detail;
    return ray_attacks<North>(s, occupied) | ray_attacks<East>(s, occupied) | ray_attacks<South>(s, occupied) |
           ray_attacks<West>(s, occupied);
}

constexpr Bitboard queen_attacks(Square s, Bitboard occupied) {
    return bishop_attacks(s, occupied) | rook_attacks(s, occupied);
}

// The squares a piece of kind k attacks from s; pawns attack diagonally forward only.
constexpr Bitboard attacks_of(PieceKind k, Colour c, Square s, Bitboard occupied) {
    switch (k) {
        case Pawn: return pawn_attacks(c, s);
        case Knight: return knight_attacks(s);
        case Bishop: return bishop_attacks(s, occupied);
        case Rook: return rook_attacks(s, occupied);
        case Queen: return queen_attacks(s, occupied);
        case King: return king_attacks(s);
        default: return 0;
    }
}

}  // namespace quelmora
