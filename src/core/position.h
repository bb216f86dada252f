// The true chess position: who stands where, castling rights, en passant and the side to move.
#pragma once

#include <array>

#include "core/assert.h"
#include "core/bitboard.h"

namespace quelmora {

struct Position {
    std::array<Bitboard, 6> pieces;   // by kind, either colour: pawns, knights, ..., kings
    std::array<Bitboard, 2> colours;  // White, Black
    Bitboard occupied;
    // The same facts square by square, for look-ups by square, one byte each (see square_code):
    // a move copies the whole position, and a smaller copy is a faster move.
    std::array<std::uint8_t, 64> board;
    std::array<CastlingRights, 2> castling;  // White, Black
    std::uint8_t has_en_passant;
    // The square of the pawn that has just advanced two ranks, not the square it passed over.
    std::uint8_t en_passant;
    Colour side_to_move;
};

constexpr Bitboard pieces_of(const Position& p, PieceKind k, Colour c) {
    QUELMORA_ASSERT(k <= King && c <= Black);
    return p.pieces[k] & p.colours[c];
}

inline constexpr Occupant kEmptySquare{NoColour, NoPiece};

// A square's byte: the colour in the low nibble, the kind in the high one. The two nibbles, split
// into two bytes, are the two-byte Occupant, so that beliefs copy many squares at once (see
// perception/belief.cpp).
constexpr std::uint8_t square_code(Occupant o) { return std::uint8_t(o.colour | (o.kind << 4)); }
inline constexpr std::uint8_t kEmptyCode = square_code(kEmptySquare);

// An empty board, White to move, no castling rights, no en-passant square.
constexpr Position empty_position() {
    Position p{};
    p.board.fill(kEmptyCode);
    return p;
}

constexpr PieceKind kind_at(const Position& p, Square s) {
    QUELMORA_ASSERT(on_board(s));
    return PieceKind(p.board[s] >> 4);
}
constexpr Colour colour_at(const Position& p, Square s) {
    QUELMORA_ASSERT(on_board(s));
    return Colour(p.board[s] & 15);
}
constexpr Occupant occupant_at(const Position& p, Square s) { return {colour_at(p, s), kind_at(p, s)}; }

// Empties s whatever stood there, so that a square can never hold two pieces. The square's
// record names the only two sets that hold it: every position is consistent (is_consistent).
constexpr void clear_square(Position& p, Square s) {
    QUELMORA_ASSERT(on_board(s));
    const std::uint8_t there = p.board[s];
    if (there == kEmptyCode) return;
    const Bitboard keep = ~square_bb(s);
    p.pieces[there >> 4] &= keep;
    p.colours[there & 15] &= keep;
    p.occupied &= keep;
    p.board[s] = kEmptyCode;
}

// Puts a piece on s, replacing whatever stood there.
constexpr void put_piece(Position& p, Square s, PieceKind k, Colour c) {
    QUELMORA_ASSERT(on_board(s) && k <= King && c <= Black);
    clear_square(p, s);
    p.pieces[k] |= square_bb(s);
    p.colours[c] |= square_bb(s);
    p.occupied |= square_bb(s);
    p.board[s] = square_code(Occupant{c, k});
}

// Whether any piece of colour `by` attacks s.
bool is_attacked(const Position& p, Square s, Colour by);

// Whether colour c's castling rights have their king and rooks at home, as FEN text must show
// them and legal moves keep them. A move that the list never offers (a piece of the other side
// moved, a piece moved onto its own side's rook) can leave a right without its rook.
bool castling_pieces_at_home(const Position& p, Colour c);

// Kind sets pairwise disjoint, colour sets disjoint, both unions equal to the occupancy, the
// square-by-square record agreeing with the sets, and the en-passant square absent or on the 4th
// or 5th rank.
bool is_consistent(const Position& p);

}  // namespace quelmora
