// Playing a move on the true position.
//
// Defined here rather than in a source file of its own: a walk over the move tree plays every
// move it generates, and a call that the compiler cannot see into costs as much as the move.
#pragma once

#include <array>
#include <bit>
#include <optional>

#include "core/position.h"

namespace quelmora {
namespace detail {

// kRightsKept[c][s]: the castling rights of colour c that survive a piece leaving or reaching s.
constexpr std::array<std::array<CastlingRights, 64>, 2> rights_kept() {
    std::array<std::array<CastlingRights, 64>, 2> kept{};
    for (int c : {White, Black})
        for (Square s = 0; s < 64; ++s) {
            const Square home = c == White ? 0 : 56;
            CastlingRights lost = 0;
            if (s == home + 0) lost = kQueenside;
            if (s == home + 4) lost = kKingside | kQueenside;
            if (s == home + 7) lost = kKingside;
            kept[c][s] = CastlingRights(~lost & (kKingside | kQueenside));
        }
    return kept;
}

inline constexpr auto kRightsKept = rights_kept();

// Both colours' rights, as Position::castling holds them, that survive a move of colour `us`:
// kLeaving[us][s] keeps what us keeps when its piece leaves s, kReaching[us][s] what the opponent
// keeps when us reaches s. A move ANDs one entry of each into both colours' rights at once.
using RightsPair = std::array<CastlingRights, 2>;
constexpr std::array<std::array<RightsPair, 64>, 2> rights_pairs(bool leaving) {
    std::array<std::array<RightsPair, 64>, 2> pairs{};
    for (int us : {White, Black})
        for (Square s = 0; s < 64; ++s) {
            const int changed = leaving ? us : 1 - us;
            pairs[us][s][changed] = kRightsKept[changed][s];
            pairs[us][s][1 - changed] = 0xFF;
        }
    return pairs;
}

inline constexpr auto kLeaving = rights_pairs(true);
inline constexpr auto kReaching = rights_pairs(false);

// The castling rights after a move of colour us from `from` to `to`.
constexpr void keep_rights(Position& p, Colour us, Square from, Square to) {
    const auto rights = std::bit_cast<std::uint16_t>(p.castling) & std::bit_cast<std::uint16_t>(kLeaving[us][from]) &
                        std::bit_cast<std::uint16_t>(kReaching[us][to]);
    p.castling = std::bit_cast<RightsPair>(std::uint16_t(rights));
}

inline constexpr Bitboard kCastlingSquares =
    square_bb(2) | square_bb(4) | square_bb(6) | square_bb(58) | square_bb(60) | square_bb(62);

constexpr bool is_double_step(MoveRecord m) {
    const int from = rank_of(m.from), to = rank_of(m.to);
    return (from == 1 || from == 6) && (to == 3 || to == 4);
}

// The squares left and right of s on its rank.
constexpr Bitboard beside(Square s) {
    return ((square_bb(s) << 1) & ~file_bb(0)) | ((square_bb(s) >> 1) & ~file_bb(7));
}

// clear_square(from), then put_piece(to, k, c). The usual move, a piece of colour c moving to
// another square, changes its own two sets by an XOR of both squares; anything else takes the
// general path.
constexpr void move_piece(Position& p, Square from, Square to, PieceKind k, Colour c) {
    if (colour_at(p, from) != c || from == to) {
        clear_square(p, from);
        put_piece(p, to, k, c);
        return;
    }
    const Bitboard from_bb = square_bb(from), to_bb = square_bb(to);
    // A captured piece leaves its own sets. Behind a branch, which most moves, capturing nothing,
    // pass predictably: the same ANDs made for every move, an empty square's with a mask of all
    // ones, walked the move tree (bench/perft.cpp) 7% slower.
    const std::uint8_t there = p.board[to];
    if (there != kEmptyCode) {
        p.pieces[there >> 4] &= ~to_bb;
        p.colours[there & 15] &= ~to_bb;
    }
    p.pieces[k] ^= from_bb | to_bb;
    p.colours[c] ^= from_bb | to_bb;
    p.occupied = (p.occupied ^ from_bb) | to_bb;
    p.board[to] = p.board[from];
    p.board[from] = kEmptyCode;
}

// What only a pawn's move does: promote, open a capture en passant, or take en passant. Called
// after the pawn has moved, while the position still holds the en-passant square from before the
// move, which it replaces: read here alone, it is not carried through the other pieces' moves.
constexpr void finish_pawn_move(Position& p, MoveRecord m, Colour us) {
    const bool had_en_passant = p.has_en_passant;
    const Square en_passant = p.en_passant;
    p.has_en_passant = 0;
    p.en_passant = 0;
    if (m.promotion != NoPiece) {
        put_piece(p, m.to, PieceKind(m.promotion), us);
    } else if (is_double_step(m)) {
        // Opened only when an enemy pawn stands beside the pawn that stepped twice.
        if (beside(m.to) & pieces_of(p, Pawn, opponent(us))) {
            p.has_en_passant = 1;
            p.en_passant = m.to;
        }
    } else if (had_en_passant && en_passant == (us == White ? m.to - 8 : m.to + 8)) {
        clear_square(p, en_passant);  // the pawn taken en passant
    }
}

// A castling-shaped king move takes its rook along, provided the rook was there to move and its
// end square was free before the king moved: a king whose rook is missing simply steps. Read after
// the king's step, which touched neither square.
constexpr void finish_castling(Position& p, MoveRecord m, Colour us) {
    const int home = us == White ? 0 : 7;
    const bool queenside = file_of(m.to) <= 3;
    const Square rook_from = make_square(queenside ? 0 : 7, home);
    const Square rook_to = make_square(queenside ? 3 : 5, home);
    if (!contains(pieces_of(p, Rook, us), rook_from) || contains(p.occupied, rook_to)) return;
    move_piece(p, rook_from, rook_to, Rook, us);
}

}  // namespace detail

// The side to move plays `move` on p in place; false, with p untouched, when its source square is
// empty.
//
// No legality is tested: any piece may land on any square, and lands as a piece of the side to
// move. Whatever stood on the destination is removed, the mover's own pieces included, so the
// result is always a consistent position.
constexpr bool make_move(Position& p, MoveRecord m) {
    using namespace detail;
    QUELMORA_ASSERT(on_board(m.from) && on_board(m.to));
    QUELMORA_ASSERT(m.promotion == NoPiece || (m.promotion >= Knight && m.promotion <= Queen));
    const PieceKind kind = kind_at(p, m.from);
    if (kind == NoPiece) return false;
    const Colour us = p.side_to_move;
    move_piece(p, m.from, m.to, kind, us);
    keep_rights(p, us, m.from, m.to);

    if (kind == Pawn) {
        finish_pawn_move(p, m, us);
    } else {
        p.has_en_passant = 0;
        p.en_passant = 0;
        if (kind == King && contains(kCastlingSquares, m.from) && contains(kCastlingSquares, m.to))
            finish_castling(p, m, us);
    }
    p.side_to_move = opponent(us);
    QUELMORA_ASSERT(is_consistent(p));
    return true;
}

// The position after the side to move plays `move`, or nothing when its source square is empty.
constexpr std::optional<Position> play_move(const Position& before, MoveRecord move) {
    Position after = before;
    if (!make_move(after, move)) return std::nullopt;
    return after;
}

}  // namespace quelmora
