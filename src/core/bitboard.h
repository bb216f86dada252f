// Small helpers on sets of squares.
#pragma once

#include <bit>

#include "core/types.h"

namespace quelmora {

constexpr Bitboard square_bb(Square s) { return Bitboard{1} << s; }
constexpr bool contains(Bitboard b, Square s) { return (b >> s) & 1; }
// Counted in the register, by halves, nibbles and bytes: std::popcount becomes a call into the
// compiler's runtime library on a build for every x86-64 (no -mpopcnt), which costs more than this.
constexpr int count(Bitboard b) {
    b -= (b >> 1) & 0x5555555555555555ull;
    b = (b & 0x3333333333333333ull) + ((b >> 2) & 0x3333333333333333ull);
    b = (b + (b >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return int((b * 0x0101010101010101ull) >> 56);
}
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
