// The moves of the side to move, in the one fixed order that the learner sees.
//
// Defined here rather than in a source file of its own: every caller walks the list it gets,
// and only a generator that the compiler sees beside that walk can keep the list's writes and
// the position's bitboards in registers.
#pragma once

#include <array>

#include "core/attacks.h"
#include "core/position.h"

namespace quelmora {

// No piece reaches more than 27 squares (a queen in the middle of an empty board; a promoting
// pawn has at most 3 destinations x 4 pieces, a king 8 steps and 2 castlings), and no more than
// 64 pieces stand on the board, so the list can never outgrow this.
inline constexpr std::size_t kMaxMoves = 64 * 27;

struct MoveList {
    std::array<MoveRecord, kMaxMoves> moves;
    std::size_t size = 0;

    const MoveRecord* begin() const { return moves.data(); }
    const MoveRecord* end() const { return moves.data() + size; }
};

namespace detail {

// Appends moves at a pointer held in a register. A move's bytes may alias anything, so every
// fact of the position that the generator reads after its first write is copied to a local
// first: read through the position, each would be loaded again after every write.
class MoveWriter {
public:
    explicit MoveWriter(MoveRecord* out) : next_(out) {}

    void push(Square from, Square to) { *next_++ = MoveRecord{std::uint8_t(from), std::uint8_t(to), NoPiece}; }

    // A push or capture onto the far rank becomes four moves: queen, rook, bishop, knight.
    void push_promotions(Square from, Square to) {
        for (PieceKind promotion : {Queen, Rook, Bishop, Knight})
            *next_++ = MoveRecord{std::uint8_t(from), std::uint8_t(to), promotion};
    }

    // A piece's moves, one to each of the targets by ascending square.
    void add(Square from, Bitboard targets) {
        for_each_square(targets, [&](Square to) { push(from, to); });
    }
    // The pawns' moves, written pawn by pawn (add_pawn_moves).
    void add_pawns(const Position& p, Colour us, Bitboard occupied);

    MoveRecord* next() const { return next_; }

private:
    MoveRecord* next_;
};

// Hands each piece's destinations to the sink; returns every square that the pieces reach, own
// pieces' squares included.
template <typename Sink, typename Targets>
inline Bitboard add_piece_moves(Sink& out, Bitboard pieces, Bitboard own, Targets targets) {
    Bitboard reach = 0;
    for_each_square(pieces, [&](Square from) {
        const Bitboard attacked = targets(from);
        reach |= attacked;
        out.add(from, attacked & ~own);
    });
    return reach;
}

// `out` takes push(from, to) and push_promotions(from, to), as MoveWriter does: the moves of
// `pawns`, pawns of the side to move.
template <typename Writer>
inline void add_pawn_moves(Writer& out, const Position& p, Colour us, Bitboard occupied, Bitboard pawns) {
    const int forward = us == White ? 8 : -8;
    const int start_rank = us == White ? 1 : 6;
    const int last_rank = us == White ? 7 : 0;
    const Bitboard enemy = p.colours[opponent(us)];
    // The pawn that can be taken en passant stands on the en-passant square; its taker moves to
    // the square behind it.
    const Bitboard passed = p.has_en_passant ? square_bb(p.en_passant + forward) : 0;

    for_each_square(pawns, [&](Square from) {
        if (rank_of(from) == last_rank) return;  // nowhere left to go
        const bool promotes = rank_of(from) + forward / 8 == last_rank;
        auto push = [&](Square to) { promotes ? out.push_promotions(from, to) : out.push(from, to); };
        const Square one = from + forward;
        if (!contains(occupied, one)) {
            const Square two = one + forward;
            const bool double_step = rank_of(from) == start_rank && !contains(occupied, two);
            // White's single step comes first, Black's double step first: ascending squares.
            if (double_step && us == Black) out.push(from, two);
            push(one);
            if (double_step && us == White) out.push(from, two);
        }
        // The captures follow the steps, and the capture en passant comes last.
        for_each_square(pawn_attacks(us, from) & enemy, push);
        if (pawn_attacks(us, from) & passed) out.push(from, lowest(passed));
    });
}

// Every pawn's moves.
template <typename Writer>
inline void add_pawn_moves(Writer& out, const Position& p, Colour us, Bitboard occupied) {
    add_pawn_moves(out, p, us, occupied, pieces_of(p, Pawn, us));
}

inline void MoveWriter::add_pawns(const Position& p, Colour us, Bitboard occupied) {
    add_pawn_moves(*this, p, us, occupied);
}

// The sink interface of generate_into for a sink that takes the moves one at a time, in list
// order, as Derived::keep(MoveRecord).
template <typename Derived>
class EachMove {
public:
    void push(Square from, Square to) { self().keep(MoveRecord{std::uint8_t(from), std::uint8_t(to), NoPiece}); }
    void push_promotions(Square from, Square to) {
        for (PieceKind promotion : {Queen, Rook, Bishop, Knight})
            self().keep(MoveRecord{std::uint8_t(from), std::uint8_t(to), promotion});
    }
    void add(Square from, Bitboard targets) {
        for_each_square(targets, [&](Square to) { push(from, to); });
    }
    void add_pawns(const Position& p, Colour us, Bitboard occupied) { add_pawn_moves(*this, p, us, occupied); }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

// Castling needs only the right, the own rook in the corner and empty squares between: attacks
// on the king or on the squares it crosses do not matter in this game.
template <typename Sink>
inline void add_castling(Sink& out, Square king, Colour us, CastlingRights rights, Bitboard rooks, Bitboard occupied) {
    const Square home = us == White ? 0 : 56;
    if (king != home + 4) return;
    const Bitboard kingside_between = Bitboard{0x60} << home, queenside_between = Bitboard{0x0E} << home;
    if ((rights & kKingside) && contains(rooks, home + 7) && !(occupied & kingside_between))
        out.add(king, square_bb(home + 6));
    if ((rights & kQueenside) && contains(rooks, home + 0) && !(occupied & queenside_between))
        out.add(king, square_bb(home + 2));
}

}  // namespace detail

// Pawns, knights, bishops, rooks, queens, kings; the pieces of each kind by ascending square and
// each piece's destinations by ascending square (a pawn's steps before its captures, and the
// capture en passant last). There is no check: moves that leave the own king attacked are listed,
// kings are captured like any other piece, and castling ignores attacks.
//
// The moves go to a sink, in that order: the pawns' all at once as sink.add_pawns(p, us, occupied),
// which lists them as add_pawn_moves does; every other piece's as sink.add(from, destinations),
// and each castling as a king's move of its own after the king's steps, kingside first. Returns
// the squares that the knights, bishops, rooks, queens and kings reach, own squares included, for
// the price of a few ORs: most of what the side to move sees (perception/visibility.h).
template <typename Sink>
inline Bitboard generate_into(const Position& p, Sink& sink) {
    using namespace detail;
    QUELMORA_ASSERT(is_consistent(p));
    const Colour us = p.side_to_move;
    const Bitboard occupied = p.occupied, own = p.colours[us];
    const Bitboard knights = p.pieces[Knight] & own, bishops = p.pieces[Bishop] & own;
    const Bitboard rooks = p.pieces[Rook] & own, queens = p.pieces[Queen] & own, kings = p.pieces[King] & own;
    const CastlingRights rights = p.castling[us];

    sink.add_pawns(p, us, occupied);
    Bitboard reach = add_piece_moves(sink, knights, own, [](Square s) { return knight_attacks(s); });
    reach |= add_piece_moves(sink, bishops, own, [&](Square s) { return bishop_attacks(s, occupied); });
    reach |= add_piece_moves(sink, rooks, own, [&](Square s) { return rook_attacks(s, occupied); });
    reach |= add_piece_moves(sink, queens, own, [&](Square s) { return queen_attacks(s, occupied); });
    for_each_square(kings, [&](Square from) {
        reach |= king_attacks(from);
        sink.add(from, king_attacks(from) & ~own);
        add_castling(sink, from, us, rights, rooks, occupied);
    });
    return reach;
}

struct MovesAndReach {
    std::size_t size;   // the number of moves written
    Bitboard reach;     // generate_into's answer
};

// The moves of the one piece of the side to move on `from`, as generate_into lists them; none
// for a square without one. For a caller that wants a single piece's moves: the others' are not
// looked at.
template <typename Sink>
inline void generate_from(const Position& p, Square from, Sink& sink) {
    using namespace detail;
    const Colour us = p.side_to_move;
    const Bitboard occupied = p.occupied, own = p.colours[us];
    if (!contains(own, from)) return;
    switch (kind_at(p, from)) {
        case Pawn: add_pawn_moves(sink, p, us, occupied, square_bb(from)); return;
        case Knight: sink.add(from, knight_attacks(from) & ~own); return;
        case Bishop: sink.add(from, bishop_attacks(from, occupied) & ~own); return;
        case Rook: sink.add(from, rook_attacks(from, occupied) & ~own); return;
        case Queen: sink.add(from, queen_attacks(from, occupied) & ~own); return;
        case King:
            sink.add(from, king_attacks(from) & ~own);
            add_castling(sink, from, us, p.castling[us], p.pieces[Rook] & own, occupied);
            return;
        default: return;
    }
}

// The moves written to `out`, which has room for kMaxMoves.
inline MovesAndReach generate_moves_and_reach(const Position& p, MoveRecord* out) {
    detail::MoveWriter writer(out);
    const Bitboard reach = generate_into(p, writer);
    QUELMORA_ASSERT(std::size_t(writer.next() - out) <= kMaxMoves);
    return {std::size_t(writer.next() - out), reach};
}

// The moves alone; returns their number.
inline std::size_t generate_moves(const Position& p, MoveRecord* out) { return generate_moves_and_reach(p, out).size; }

// The same moves as a list of their own.
inline MoveList legal_actions_internal(const Position& p) {
    MoveList list;
    list.size = generate_moves(p, list.moves.data());
    return list;
}

}  // namespace quelmora
