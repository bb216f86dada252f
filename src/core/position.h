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
    // The same facts square by square, for look-ups by square. Empty squares hold
    // {NoColour, NoPiece}.
    std::array<Occupant, 64> occupant;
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

// An empty board, White to move, no castling rights, no en-passant square.
constexpr Position empty_position() {
    Position p{};
    p.occupant.fill(kEmptySquare);
    return p;
}

constexpr PieceKind kind_at(const Position& p, Square s) {
    QUELMORA_ASSERT(on_board(s));
    return PieceKind(p.occupant[s].kind);
}
constexpr Colour colour_at(const Position& p, Square s) {
    QUELMORA_ASSERT(on_board(s));
    return Colour(p.occupant[s].colour);
}

// Empties s whatever stood there, so that a square can never hold two pieces. The square's
// record names the only two sets that hold it: every position is consistent (is_consistent).
constexpr void clear_square(Position& p, Square s) {
    QUELMORA_ASSERT(on_board(s));
    const Occupant there = p.occupant[s];
    if (there.colour == NoColour) return;
    const Bitboard keep = ~square_bb(s);
    p.pieces[there.kind] &= keep;
    p.colours[there.colour] &= keep;
    p.occupied &= keep;
    p.occupant[s] = kEmptySquare;
}

// Puts a piece on s, replacing whatever stood there.
constexpr void put_piece(Position& p, Square s, PieceKind k, Colour c) {
    QUELMORA_ASSERT(on_board(s) && k <= King && c <= Black);
    clear_square(p, s);
    p.pieces[k] |= square_bb(s);
    p.colours[c] |= square_bb(s);
    p.occupied |= square_bb(s);
    p.occupant[s] = Occupant{c, k};
}

// Whether any piece of colour `by` attacks s.
bool is_attacked(const Position& p, Square s, Colour by);

// Kind sets pairwise disjoint, colour sets disjoint, both unions equal to the occupancy, the
// square-by-square record agreeing with the sets, and the en-passant square absent or on the 4th
// or 5th rank.
bool is_consistent(const Position& p);

}  // namespace quelmora
