// The vocabulary of the game: squares, sets of squares, colours, piece kinds and moves.
#pragma once

#include <cstdint>

namespace quelmora {

// a1 = 0, b1 = 1, ..., h1 = 7, a2 = 8, ..., h8 = 63.
using Square = int;
// Bit n stands for square n.
using Bitboard = std::uint64_t;

enum Colour : std::uint8_t { White = 0, Black = 1, NoColour = 2 };
enum PieceKind : std::uint8_t { Pawn = 0, Knight = 1, Bishop = 2, Rook = 3, Queen = 4, King = 5, NoPiece = 6 };

// One colour's castling rights: bit 0 kingside, bit 1 queenside.
using CastlingRights = std::uint8_t;
inline constexpr CastlingRights kKingside = 1;
inline constexpr CastlingRights kQueenside = 2;

constexpr bool on_board(Square s) { return s >= 0 && s < 64; }
constexpr Colour opponent(Colour c) { return c == White ? Black : White; }
constexpr int file_of(Square s) { return s & 7; }
constexpr int rank_of(Square s) { return s >> 3; }
constexpr Square make_square(int file, int rank) { return rank * 8 + file; }
// The same square seen from the other side of the board: rank mirrored, file kept.
constexpr Square mirror(Square s) { return s ^ 56; }
// The square as `side` sees the board, its own first rank at the bottom: the observation and the
// action index are written in this frame.
constexpr Square out_square(Colour side, Square s) { return side == White ? s : mirror(s); }

// A move as UCI text names it: two squares and perhaps the piece a pawn becomes.
struct MoveRecord {
    std::uint8_t from;
    std::uint8_t to;
    std::uint8_t promotion;  // Knight, Bishop, Rook, Queen, or NoPiece

    friend constexpr bool operator==(MoveRecord, MoveRecord) = default;
};

// What stands on one square. Readers test the colour first: an occupant whose colour is
// NoColour is an empty square and its kind means nothing.
struct Occupant {
    std::uint8_t colour;
    std::uint8_t kind;

    friend constexpr bool operator==(Occupant, Occupant) = default;
};

}  // namespace quelmora
