// Small helpers on sets of squares.
#pragma once

#include <bit>

#include "core/types.h"

namespace quelmora {

constexpr Bitboard square_bb(Square s) { return Bitboard{1} << s; }
constexpr bool contains(Bitboard b, Square s) { return (b >> s) & 1; }
constexpr int count(Bitboard b) { return std::popcount(b); }
constexpr Square lowest(Bitboard b) { return std::countr_zero(b); }

constexpr Bitboard kRank1 = 0xFFull;
constexpr Bitboard rank_bb(int rank) { return kRank1 << (8 * rank); }
constexpr Bitboard kFileA = 0x0101010101010101ull;
constexpr Bitboard file_bb(int file) { return kFileA << file; }

// Visits the members of b in ascending square order: every scan of the game runs that way,
// and the order of the move list follows from it.
template <typename Visit>
constexpr void for_each_square(Bitboard b, Visit visit) {
    while (b) {
        visit(lowest(b));
        b &= b - 1;
    }
}

}  // namespace quelmora
