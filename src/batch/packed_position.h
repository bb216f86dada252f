// A position in 32 bytes, for sets of a million positions that one side considers possible.
//
// Each square is a nibble: 0 empty, 1-6 a White pawn..king, 7-12 a Black pawn..king, and three
// codes that carry the rest of the position on a square of their own: 13 and 14 a White or Black
// rook that may still castle (it stands in its corner, its king on its home square), 15 a pawn
// that may be taken en passant (a White one on the 4th rank, a Black one on the 5th). The side to
// move is not kept: every position of a set has the same one.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

#include "core/position.h"

namespace quelmora::batch {

struct PackedPosition {
    std::array<std::uint64_t, 4> words;  // square s in nibble s % 16 of word s / 16

    friend constexpr bool operator==(const PackedPosition&, const PackedPosition&) = default;
    friend constexpr auto operator<=>(const PackedPosition&, const PackedPosition&) = default;

    constexpr unsigned at(Square s) const { return unsigned(words[s >> 4] >> (4 * (s & 15))) & 15; }
};

namespace packing {

inline constexpr unsigned kEmpty = 0, kCastlingRook = 13, kEnPassantPawn = 15;

// The nibble of an occupant: 0 for an empty square.
constexpr unsigned code_of(Occupant o) { return o.colour == NoColour ? kEmpty : 1 + o.kind + 6 * o.colour; }

}  // namespace packing

constexpr PackedPosition pack(const Position& p) {
    using namespace packing;
    PackedPosition packed{};
    auto put = [&](Square s, unsigned code) {
        packed.words[s >> 4] = (packed.words[s >> 4] & ~(std::uint64_t{15} << (4 * (s & 15)))) |
                               std::uint64_t(code) << (4 * (s & 15));
    };
    for (Square s = 0; s < 64; ++s) put(s, code_of(occupant_at(p, s)));
    for (Colour c : {White, Black}) {
        const Square home = c == White ? 0 : 56;
        // A right implies its rook in the corner (parse_fen refuses others; a move that leaves or
        // takes the corner ends the right).
        if (p.castling[c] & kKingside) {
            QUELMORA_ASSERT(contains(pieces_of(p, Rook, c), home + 7));
            put(home + 7, kCastlingRook + c);
        }
        if (p.castling[c] & kQueenside) {
            QUELMORA_ASSERT(contains(pieces_of(p, Rook, c), home));
            put(home, kCastlingRook + c);
        }
    }
    if (p.has_en_passant) put(p.en_passant, kEnPassantPawn);
    return packed;
}

constexpr Position unpack(const PackedPosition& packed, Colour side_to_move) {
    using namespace packing;
    Position p = empty_position();
    p.side_to_move = side_to_move;
    for (Square s = 0; s < 64; ++s) {
        const unsigned code = packed.at(s);
        if (code == kEmpty) continue;
        if (code == kEnPassantPawn) {
            p.has_en_passant = 1;
            p.en_passant = std::uint8_t(s);
            put_piece(p, s, Pawn, rank_of(s) == 3 ? White : Black);
        } else if (code >= kCastlingRook) {
            const Colour c = Colour(code - kCastlingRook);
            p.castling[c] |= file_of(s) == 7 ? kKingside : kQueenside;
            put_piece(p, s, Rook, c);
        } else {
            put_piece(p, s, PieceKind((code - 1) % 6), Colour((code - 1) / 6));
        }
    }
    return p;
}

}  // namespace quelmora::batch
