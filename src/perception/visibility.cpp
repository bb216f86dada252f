#include "perception/visibility.h"

#include "core/attacks.h"

namespace quelmora {
namespace {

constexpr Bitboard forward(Bitboard b, Colour c) { return c == White ? b << 8 : b >> 8; }

// A pawn sees its two forward diagonals and the square ahead whatever stands there, and from its
// start rank the square two ahead when the one between is empty. Nothing beyond the board's edge.
Bitboard pawn_view(Bitboard pawns, Colour c, Bitboard occupied) {
    Bitboard diagonals = c == White ? ((pawns & ~file_bb(0)) << 7) | ((pawns & ~file_bb(7)) << 9)
                                    : ((pawns & ~file_bb(0)) >> 9) | ((pawns & ~file_bb(7)) >> 7);
    Bitboard ahead = forward(pawns, c);
    Bitboard from_start = forward(pawns & rank_bb(c == White ? 1 : 6), c) & ~occupied;
    return diagonals | ahead | forward(from_start, c);
}

// The pawn that has just stepped two ranks is shown to the side that can take it en passant,
// though it stands beside the taker rather than on one of its diagonals.
Bitboard en_passant_view(const Position& p, Colour c) {
    if (!p.has_en_passant) return 0;
    Square passed = c == White ? p.en_passant + 8 : p.en_passant - 8;
    bool can_take = pawn_attacks(opponent(c), passed) & pieces_of(p, Pawn, c);
    bool pawn_there = contains(pieces_of(p, Pawn, opponent(c)), p.en_passant);
    return can_take && pawn_there ? square_bb(p.en_passant) : 0;
}

}  // namespace

Bitboard visibility_from_reach(const Position& p, Colour c, Bitboard reach) {
    const Bitboard own = p.colours[c];
    return reach | own | pawn_view(own & p.pieces[Pawn], c, p.occupied) | en_passant_view(p, c);
}

Bitboard compute_visibility_bb(const Position& p, Colour c) {
    const Bitboard own = p.colours[c], occupied = p.occupied;
    Bitboard reach = 0;
    for_each_square(own & p.pieces[Knight], [&](Square s) { reach |= knight_attacks(s); });
    for_each_square(own & (p.pieces[Bishop] | p.pieces[Queen]),
                    [&](Square s) { reach |= bishop_attacks(s, occupied); });
    for_each_square(own & (p.pieces[Rook] | p.pieces[Queen]), [&](Square s) { reach |= rook_attacks(s, occupied); });
    for_each_square(own & p.pieces[King], [&](Square s) { reach |= king_attacks(s); });
    return visibility_from_reach(p, c, reach);
}

}  // namespace quelmora
