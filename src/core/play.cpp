/*
 * Plays a move on a copy of the position, testing no legality and refusing only an empty source
 * square. The piece is moved first and the castling rights trimmed; pawn moves and castling-shaped
 * king moves are then completed by a helper. The helpers take both positions, because the original
 * still shows what stood where before the move.
 */
#include "core/play.h"

namespace quelmora {
namespace {

// The castling rights of colour c that a piece leaving or reaching s takes away.
constexpr CastlingRights rights_lost(Colour c, Square s) {
    Square home = c == White ? 0 : 56;
    if (s == home + 0) return kQueenside;
    if (s == home + 4) return kKingside | kQueenside;
    if (s == home + 7) return kKingside;
    return 0;
}

constexpr Bitboard kCastlingSquares = square_bb(2) | square_bb(4) | square_bb(6) | square_bb(58) |
                                      square_bb(60) | square_bb(62);

constexpr bool is_double_step(MoveRecord m) {
    int from = rank_of(m.from), to = rank_of(m.to);
    return (from == 1 || from == 6) && (to == 3 || to == 4);
}

constexpr Bitboard beside(Square s) {
    Bitboard b = 0;
    // Without the file tests, a4 (24) would count h3 (23) as its neighbour.
    if (file_of(s) > 0) b |= square_bb(s - 1);
    if (file_of(s) < 7) b |= square_bb(s + 1);
    return b;
}

// Example: after d7d5 beside a White pawn on e5, en_passant is 35; e5d6 then lands on 43, and 43 -
// 8 = 35 clears the Black pawn.
void finish_pawn_move(const Position& before, Position& after, MoveRecord m) {
    Colour us = before.side_to_move;
    if (m.promotion != NoPiece) {
        put_piece(after, m.to, PieceKind(m.promotion), us);
    } else if (is_double_step(m)) {
        if (beside(m.to) & pieces_of(after, Pawn, opponent(us))) {
            after.has_en_passant = 1;
            after.en_passant = m.to;
        }
    } else if (before.has_en_passant && before.en_passant == (us == White ? m.to - 8 : m.to + 8)) {
        clear_square(after, before.en_passant);  // the pawn taken en passant
    }
}

// A castling-shaped king move takes its rook along, provided the rook is there to move and its
// end square is free: a king whose rook is missing simply steps.
void finish_castling(const Position& before, Position& after, MoveRecord m) {
    Colour us = before.side_to_move;
    int home = us == White ? 0 : 7;
    // e1c1 takes the rook from 0 to 3, e1g1 from 7 to 5.
    bool queenside = file_of(m.to) <= 3;
    Square rook_from = make_square(queenside ? 0 : 7, home);
    Square rook_to = make_square(queenside ? 3 : 5, home);
    if (!contains(pieces_of(before, Rook, us), rook_from) || contains(before.occupied, rook_to)) return;
    clear_square(after, rook_from);
    put_piece(after, rook_to, Rook, us);
}

}  // namespace

std::optional<Position> play_move(const Position& before, MoveRecord m) {
    PieceKind kind = kind_at(before, m.from);
    if (kind == NoPiece) return std::nullopt;
    Colour us = before.side_to_move, them = opponent(us);

    Position after = before;
    after.has_en_passant = 0;
    after.en_passant = 0;
    // Lifting the piece before setting it down keeps it on the board when both squares are the
    // same.
    clear_square(after, m.from);
    put_piece(after, m.to, kind, us);
    // A White capture on h8 (63 = 56 + 7) ends Black's kingside right: the opponent's rights
    // follow the destination, the mover's the source.
    after.castling[them] &= CastlingRights(~rights_lost(them, m.to));
    after.castling[us] &= CastlingRights(~rights_lost(us, m.from));

    if (kind == Pawn) {
        finish_pawn_move(before, after, m);
    } else if (kind == King && contains(kCastlingSquares, m.from) && contains(kCastlingSquares, m.to)) {
        finish_castling(before, after, m);
    }
    after.side_to_move = them;
    return after;
}

}  // namespace quelmora
