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

// Sliding pieces use two branch-free look-ups. Along a file or a diagonal, the squares up to the
// first blocker above s are `occupied - 2 * s` restricted to the line; reversing the bytes of the
// board (a vertical flip, which keeps files and turns diagonals into anti-diagonals) gives the
// same for the blockers below. Along a rank, a table holds the answer for every occupancy of the
// six inner squares.
constexpr Bitboard flip_vertical(Bitboard b) { return __builtin_bswap64(b); }

// The squares of the line through s in one direction and its opposite, s itself excluded.
constexpr Bitboard line_through(Square s, Step step) {
    Bitboard line = 0;
    for (int sign : {1, -1})
        for (int f = file_of(s) + sign * step.file, r = rank_of(s) + sign * step.rank;
             f >= 0 && f < 8 && r >= 0 && r < 8; f += sign * step.file, r += sign * step.rank)
            line |= square_bb(make_square(f, r));
    return line;
}

constexpr std::array<Bitboard, 64> line_table(Step step) {
    std::array<Bitboard, 64> table{};
    for (Square s = 0; s < 64; ++s) table[s] = line_through(s, step);
    return table;
}

inline constexpr auto kFileLines = line_table({0, 1});
inline constexpr auto kDiagonals = line_table({1, 1});
inline constexpr auto kAntiDiagonals = line_table({-1, 1});

constexpr Bitboard line_attacks(Square s, Bitboard occupied, Bitboard line) {
    Bitboard above = occupied & line;
    Bitboard below = flip_vertical(above);
    above -= square_bb(s) << 1;
    below -= flip_vertical(square_bb(s)) << 1;
    return (above ^ flip_vertical(below)) & line;
}

// kRankTable[file][inner] is the set of files that a slider on `file` reaches along its rank
// when the six inner files (b..g) are occupied as the bits of `inner` say.
constexpr std::array<std::array<std::uint8_t, 64>, 8> rank_table() {
    std::array<std::array<std::uint8_t, 64>, 8> table{};
    for (int file = 0; file < 8; ++file)
        for (int inner = 0; inner < 64; ++inner) {
            int occupied = inner << 1, reach = 0;
            for (int f = file + 1; f < 8; ++f) {
                reach |= 1 << f;
                if (occupied & (1 << f)) break;
            }
            for (int f = file - 1; f >= 0; --f) {
                reach |= 1 << f;
                if (occupied & (1 << f)) break;
            }
            table[file][inner] = std::uint8_t(reach);
        }
    return table;
}

inline constexpr auto kRankTable = rank_table();

constexpr Bitboard rank_attacks(Square s, Bitboard occupied) {
    int shift = 8 * rank_of(s);
    return Bitboard{kRankTable[file_of(s)][(occupied >> (shift + 1)) & 63]} << shift;
}

}  // namespace detail

constexpr Bitboard knight_attacks(Square s) { return detail::kKnightTable[s]; }
constexpr Bitboard king_attacks(Square s) { return detail::kKingTable[s]; }
// The two diagonal squares one rank ahead of a pawn of colour c (none beyond the board's edge).
constexpr Bitboard pawn_attacks(Colour c, Square s) { return detail::kPawnTable[c][s]; }

constexpr Bitboard bishop_attacks(Square s, Bitboard occupied) {
    using namespace detail;
    return line_attacks(s, occupied, kDiagonals[s]) | line_attacks(s, occupied, kAntiDiagonals[s]);
}

constexpr Bitboard rook_attacks(Square s, Bitboard occupied) {
    using namespace detail;
    return line_attacks(s, occupied, kFileLines[s]) | rank_attacks(s, occupied);
}

constexpr Bitboard queen_attacks(Square s, Bitboard occupied) {
    return bishop_attacks(s, occupied) | rook_attacks(s, occupied);
}

}  // namespace quelmora
