#include "core/movegen.h"

#include "core/attacks.h"

namespace quelmora {
namespace {

// A push or capture onto the far rank becomes four moves: queen, rook, bishop, knight.
void push_pawn_move(MoveList& list, Square from, Square to, Colour us) {
    if (rank_of(to) != (us == White ? 7 : 0)) {
        list.push(from, to);
        return;
    }
    for (PieceKind promotion : {Queen, Rook, Bishop, Knight}) list.push(from, to, promotion);
}

void add_pawn_moves(const Position& p, MoveList& list) {
    Colour us = p.side_to_move;
    int forward = us == White ? 8 : -8;
    int start_rank = us == White ? 1 : 6;
    int last_rank = us == White ? 7 : 0;
    Bitboard enemy = p.colours[opponent(us)];
    // The pawn that can be taken en passant stands on the en-passant square; its taker moves to
    // the square behind it.
    Bitboard passed = p.has_en_passant ? square_bb(p.en_passant + forward) : 0;

    for_each_square(pieces_of(p, Pawn, us), [&](Square from) {
        if (rank_of(from) == last_rank) return;  // nowhere left to go
        Square one = from + forward;
        if (!contains(p.occupied, one)) {
            Square two = one + forward;
            bool double_step = rank_of(from) == start_rank && !contains(p.occupied, two);
            // Ascending order: White's single step comes first, Black's double step first.
            if (double_step && us == Black) list.push(from, two);
            push_pawn_move(list, from, one, us);
            if (double_step && us == White) list.push(from, two);
        }
        for_each_square(pawn_attacks(us, from) & enemy, [&](Square to) { push_pawn_move(list, from, to, us); });
        if (pawn_attacks(us, from) & passed) list.push(from, lowest(passed));
    });
}

template <typename Targets>
void add_piece_moves(const Position& p, MoveList& list, PieceKind kind, Targets targets) {
    Bitboard own = p.colours[p.side_to_move];
    for_each_square(pieces_of(p, kind, p.side_to_move), [&](Square from) {
        for_each_square(targets(from) & ~own, [&](Square to) { list.push(from, to); });
    });
}

// Castling needs only the right, the own rook in the corner and empty squares between: attacks
// on the king or on the squares it crosses do not matter in this game.
void add_castling(const Position& p, MoveList& list, Square king) {
    Colour us = p.side_to_move;
    Square home = us == White ? 0 : 56;
    if (king != home + 4) return;
    Bitboard rooks = pieces_of(p, Rook, us);
    CastlingRights rights = p.castling[us];
    auto empty = [&](std::initializer_list<int> files) {
        for (int f : files)
            if (contains(p.occupied, home + f)) return false;
        return true;
    };
    if ((rights & kKingside) && contains(rooks, home + 7) && empty({5, 6})) list.push(king, home + 6);
    if ((rights & kQueenside) && contains(rooks, home + 0) && empty({1, 2, 3})) list.push(king, home + 2);
}

}  // namespace

MoveList legal_actions_internal(const Position& p) {
    MoveList list;
    const Bitboard occupied = p.occupied;
    add_pawn_moves(p, list);
    add_piece_moves(p, list, Knight, [](Square s) { return knight_attacks(s); });
    add_piece_moves(p, list, Bishop, [&](Square s) { return bishop_attacks(s, occupied); });
    add_piece_moves(p, list, Rook, [&](Square s) { return rook_attacks(s, occupied); });
    add_piece_moves(p, list, Queen, [&](Square s) { return queen_attacks(s, occupied); });
    Bitboard own = p.colours[p.side_to_move];
    for_each_square(pieces_of(p, King, p.side_to_move), [&](Square from) {
        for_each_square(king_attacks(from) & ~own, [&](Square to) { list.push(from, to); });
        add_castling(p, list, from);
    });
    return list;
}

}  // namespace quelmora
