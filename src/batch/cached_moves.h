// The legal moves of one game's current position and their action indices, kept from the last
// change of the game.
//
// A self-play step asks for the same move list several times (the mask, the move list, the step
// itself); keeping it, with the index of each move, from the change of the position makes that
// one generation and one index per move and ply. A position with more moves than fit is marked,
// and its moves are generated where they are needed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/movegen.h"
#include "learning/action_index.h"

namespace quelmora::batch {

class CachedMoves {
public:
    // Returns the number of legal moves and the squares their pieces reach (generate_into's
    // answer), from which the side to move's view follows without walking its pieces again.
    MovesAndReach remember(const Position& p) {
        std::array<MoveRecord, kMaxMoves> list;  // left unset: only the moves written are read
        const MovesAndReach generated = generate_moves_and_reach(p, list.data());
        if (generated.size > kCapacity) {
            size_ = kTooMany;
            return generated;
        }
        size_ = std::uint16_t(generated.size);
        for (std::size_t j = 0; j < generated.size; ++j) {
            moves_[j] = list[j];
            indices_[j] = std::uint16_t(action_index(p.side_to_move, list[j]));
        }
        return generated;
    }

    // visit(const MoveRecord* moves, const std::uint16_t* indices, std::size_t count) over the
    // moves of p, the position this was last told to remember, and their action indices.
    template <typename Visit>
    auto visit(const Position& p, Visit visit) const {
        if (size_ != kTooMany) return visit(moves_.data(), indices_.data(), std::size_t(size_));
        const MoveList list = legal_actions_internal(p);
        std::array<std::uint16_t, kMaxMoves> indices;
        for (std::size_t j = 0; j < list.size; ++j) indices[j] = std::uint16_t(action_index(p.side_to_move, list.moves[j]));
        return visit(list.moves.data(), indices.data(), list.size);
    }

private:
    // Far more than positions of real play reach; 640 bytes per game.
    static constexpr std::size_t kCapacity = 128;
    static constexpr std::uint16_t kTooMany = 0xFFFF;

    std::uint16_t size_ = kTooMany;
    std::array<std::uint16_t, kCapacity> indices_;  // before the moves: a mask reads only these
    std::array<MoveRecord, kCapacity> moves_;
};

}  // namespace quelmora::batch
