/*
 * Three read-only checks on a Position: attacks on a square, castling rights against the home
 * squares, and agreement between the bitboards and the square codes. make_move and generate_into
 * assert the last.
 */
#include "core/position.h"

#include "core/attacks.h"

namespace quelmora {

// Looks outward from s with each kind's attack set and intersects it with the matching pieces of
// `by`; a queen counts on both the bishop and the rook lines.
bool is_attacked(const Position& p, Square s, Colour by) {
    QUELMORA_ASSERT(on_board(s) && by <= Black);
    const Bitboard theirs = p.colours[by];
    // A pawn of colour `by` attacks s exactly when s's own pawn diagonals, seen the other way, hit it.
    return (pawn_attacks(opponent(by), s) & p.pieces[Pawn] & theirs) ||
           (knight_attacks(s) & p.pieces[Knight] & theirs) ||
           (bishop_attacks(s, p.occupied) & (p.pieces[Bishop] | p.pieces[Queen]) & theirs) ||
           (rook_attacks(s, p.occupied) & (p.pieces[Rook] | p.pieces[Queen]) & theirs) ||
           (king_attacks(s) & p.pieces[King] & theirs);
}

bool castling_pieces_at_home(const Position& p, Colour c) {
    int home = c == White ? 0 : 7;
    CastlingRights r = p.castling[c];
    // Either right needs the king at home; with no rights, all three tests pass.
    if (r && !contains(pieces_of(p, King, c), make_square(4, home))) return false;
    if ((r & kKingside) && !contains(pieces_of(p, Rook, c), make_square(7, home))) return false;
    if ((r & kQueenside) && !contains(pieces_of(p, Rook, c), make_square(0, home))) return false;
    return true;
}

bool is_consistent(const Position& p) {
    Bitboard kinds = 0;
    for (Bitboard b : p.pieces) {
        // Tested before merging, since the union alone would hide an overlap.
        if (kinds & b) return false;
        kinds |= b;
    }
    if (p.colours[White] & p.colours[Black]) return false;
    if (kinds != p.occupied || (p.colours[White] | p.colours[Black]) != p.occupied) return false;
    for (Square s = 0; s < 64; ++s) {
        // Stays empty when no kind set holds s, so board[s] must then be kEmptyCode.
        Occupant expected = kEmptySquare;
        for (int k = Pawn; k <= King; ++k)
            if (contains(p.pieces[k], s)) expected = {contains(p.colours[White], s) ? White : Black, std::uint8_t(k)};
        if (p.board[s] != square_code(expected)) return false;
    }
    if (p.has_en_passant > 1 || p.side_to_move > Black) return false;
    // Ranks count from 0: square 28 is on rank 3 and passes.
    if (p.has_en_passant && (p.en_passant > 63 || (rank_of(p.en_passant) != 3 && rank_of(p.en_passant) != 4)))
        return false;
    return p.castling[White] <= 3 && p.castling[Black] <= 3;
}

}  // namespace quelmora
