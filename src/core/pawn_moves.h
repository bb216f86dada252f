// The pawns' moves as a few sets of squares, counted and picked from without listing them.
//
// A random playout needs only how many moves there are and one of them. Pawn by pawn, writing
// each move costs a branch per pawn and step that follows no pattern; as sets, every pawn's
// steps and captures come from the same few shifts.
#pragma once

#include <array>

#include "core/attacks.h"
#include "core/position.h"

namespace quelmora {

namespace detail {

// A pawn's moves are of five kinds (PawnMoves' sets); `kinds` holds one bit for each that it has.
constexpr std::array<std::uint8_t, 32> kind_counts() {
    std::array<std::uint8_t, 32> counts{};
    for (unsigned kinds = 0; kinds < 32; ++kinds) counts[kinds] = std::uint8_t(count(kinds));
    return counts;
}
// nth_kinds()[kinds][j]: the j-th of the kinds that `kinds` holds.
constexpr std::array<std::array<std::uint8_t, 5>, 32> nth_kinds() {
    std::array<std::array<std::uint8_t, 5>, 32> nth{};
    for (unsigned kinds = 0; kinds < 32; ++kinds)
        for (unsigned kind = 0, j = 0; kind < 5; ++kind)
            if ((kinds >> kind) & 1) nth[kinds][j++] = std::uint8_t(kind);
    return nth;
}
inline constexpr auto kKindCount = kind_counts();
inline constexpr auto kNthKind = nth_kinds();
inline constexpr std::array<std::uint8_t, 4> kPromotions{Queen, Rook, Bishop, Knight};
// kPawnSteps[us][kind]: from a pawn's square to its target, for each kind but en passant.
inline constexpr std::array<std::array<int, 4>, 2> kPawnSteps{{{8, 16, 7, 9}, {-16, -8, -9, -7}}};

}  // namespace detail

class PawnMoves {
public:
    // From now on the moves of the pawns of `us` (the side to move of p) on the occupancy
    // `occupied`. Written member by member in place: a new PawnMoves assigned whole is a copy
    // read back in vectors right after its parts were written, which stalls the processor.
    void generate(const Position& p, Colour us, Bitboard occupied) {
        const bool white = us == White;
        const Bitboard pawns = pieces_of(p, Pawn, us), enemy = p.colours[opponent(us)], empty = ~occupied;
        // Each set holds the squares of the pawns that have that move, one move per pawn.
        const Bitboard single = pawns & (white ? empty >> 8 : empty << 8);
        const Bitboard twice = single & rank_bb(white ? 1 : 6) & (white ? empty >> 16 : empty << 16);
        // Towards the a-file (the lower target square) and towards the h-file.
        const Bitboard left = pawns & ~file_bb(0) & (white ? enemy >> 7 : enemy << 9);
        const Bitboard right = pawns & ~file_bb(7) & (white ? enemy >> 9 : enemy << 7);
        // The pawn that can be taken en passant stands on the en-passant square; its takers move
        // to the square behind it.
        const Square passed = p.en_passant + (white ? 8 : -8);
        const Bitboard takers = p.has_en_passant ? pawns & pawn_attacks(opponent(us), passed) : 0;
        // A pawn's moves in list order: White steps once then twice, Black twice then once (the
        // lower target first), then the captures, then the capture en passant.
        sets_[0] = white ? single : twice;
        sets_[1] = white ? twice : single;
        sets_[2] = left;
        sets_[3] = right;
        sets_[4] = takers;
        us_ = us;
        passed_ = std::uint8_t(passed);
        promoting_ = pawns & rank_bb(white ? 6 : 1);
        // A promoting pawn neither steps twice nor takes en passant, and has four moves per
        // target: three more for each of its single steps and captures, which all start from
        // the same rank and so pack into one set, a rank apart. Steps twice and captures en
        // passant start from two other ranks and are counted together too.
        const int shift = white ? 48 : 8;
        const Bitboard promotions = ((single & promoting_) >> shift) | ((left & promoting_) >> shift << 8) |
                                    ((right & promoting_) >> shift << 16);
        size_ = std::size_t(count(single) + count(left) + count(right) + count(twice | takers) + 3 * count(promotions));
    }

    std::size_t size() const { return size_; }

    // The move at place k < size() of the pawns' part of generate_moves' list.
    MoveRecord at(std::size_t k) const {
        QUELMORA_ASSERT(k < size_);
        Bitboard movers = sets_[0] | sets_[1] | sets_[2] | sets_[3] | sets_[4];
        for (;; movers &= movers - 1) {
            const Square from = lowest(movers);
            const unsigned kinds = kinds_of(from);
            const bool promotes = contains(promoting_, from);
            const std::size_t n = std::size_t(detail::kKindCount[kinds]) << (promotes ? 2 : 0);
            if (k >= n) {
                k -= n;
                continue;
            }
            const int kind = detail::kNthKind[kinds][promotes ? k >> 2 : k];
            const Square to = kind == 4 ? passed_ : from + detail::kPawnSteps[us_][kind];
            const std::uint8_t piece = promotes ? detail::kPromotions[k & 3] : std::uint8_t(NoPiece);
            return MoveRecord{std::uint8_t(from), std::uint8_t(to), piece};
        }
    }

private:
    // The five bits of the moves that the pawn on `from` has, in list order.
    unsigned kinds_of(Square from) const {
        unsigned kinds = 0;
        for (unsigned kind = 0; kind < 5; ++kind) kinds |= unsigned((sets_[kind] >> from) & 1) << kind;
        return kinds;
    }

    std::array<Bitboard, 5> sets_{};
    Colour us_ = White;
    std::uint8_t passed_ = 0;
    Bitboard promoting_ = 0;
    std::size_t size_ = 0;
};

}  // namespace quelmora
