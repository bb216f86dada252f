// The moves of the side to move, in the one fixed order that the learner sees.
#pragma once

#include <array>

#include "core/position.h"

namespace quelmora {

// No piece reaches more than 27 squares (a queen in the middle of an empty board; a promoting
// pawn has at most 3 destinations x 4 pieces, a king 8 steps and 2 castlings), and no more than
// 64 pieces stand on the board, so the list can never outgrow this.
inline constexpr std::size_t kMaxMoves = 64 * 27;

struct MoveList {
    std::array<MoveRecord, kMaxMoves> moves;
    std::size_t size = 0;

    void push(Square from, Square to, PieceKind promotion = NoPiece) {
        moves[size++] = MoveRecord{std::uint8_t(from), std::uint8_t(to), promotion};
    }
    const MoveRecord* begin() const { return moves.data(); }
    const MoveRecord* end() const { return moves.data() + size; }
};

// Pawns, knights, bishops, rooks, queens, kings; the pieces of each kind by ascending square and
// each piece's destinations by ascending square. There is no check: moves that leave the own king
// attacked are listed, kings are captured like any other piece, and castling ignores attacks.
MoveList legal_actions_internal(const Position& p);

}  // namespace quelmora
