// One move of generate_moves' list, found by its place in the list without writing the list.
//
// A random playout draws one move a ply from lists that grow long once pawns have promoted;
// writing every move to pick one costs more than counting each piece's destinations.
#pragma once

#include <array>

#include "core/movegen.h"
#include "core/pawn_moves.h"

namespace quelmora {

// A sink for generate_into: the pawns' moves are kept as sets (PawnMoves), every other piece's
// as its set of destinations and their number.
class MoveChoice {
public:
    MoveChoice() { clear(); }

    // generate_into's sink interface.
    void add_pawns(const Position& p, Colour us, Bitboard occupied) { pawns_.generate(p, us, occupied); }
    void add(Square from, Bitboard targets) {
        QUELMORA_ASSERT(pieces_size_ < pieces_.size());
        const auto n = std::uint8_t(count(targets));
        pieces_[pieces_size_++] = Piece{targets, std::uint8_t(from), n};
        piece_moves_ += n;
    }

    // Ready for the next position's moves. The pawns' are not cleared: generate_into replaces
    // them (add_pawns) before any other piece's.
    void clear() {
        pieces_size_ = 0;
        piece_moves_ = 0;
    }

    std::size_t size() const { return pawn_count() + piece_moves_; }

    // The move at place k < size() of generate_moves' list.
    MoveRecord at(std::size_t k) const {
        QUELMORA_ASSERT(k < size());
        if (k < pawn_count()) return pawns_.at(k);
        k -= pawn_count();
        const Piece* piece = pieces_.data();
        while (k >= piece->moves) k -= piece++->moves;
        Bitboard targets = piece->targets;
        for (; k; --k) targets &= targets - 1;
        return MoveRecord{piece->from, std::uint8_t(lowest(targets)), NoPiece};
    }

private:
    struct Piece {
        Bitboard targets;
        std::uint8_t from;
        std::uint8_t moves;
    };

    std::size_t pawn_count() const { return pawns_.size(); }

    PawnMoves pawns_;
    // At most 64 pieces, and a king's two castlings as moves of their own.
    std::array<Piece, 66> pieces_;
    std::size_t pieces_size_ = 0;
    std::size_t piece_moves_ = 0;
};

}  // namespace quelmora
