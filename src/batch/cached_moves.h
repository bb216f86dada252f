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
    // answer), from which the side to move's view follows without walking its pieces again. Each
    // move's action index is found as the move is generated.
    MovesAndReach remember(const Position& p) {
        Keeper keeper(*this, p.side_to_move);
        const Bitboard reach = generate_into(p, keeper);
        size_ = keeper.size <= kCapacity ? std::uint16_t(keeper.size) : kTooMany;
        return {keeper.size, reach};
    }

    // visit(const MoveRecord* moves, const std::uint16_t* indices, std::size_t count) over the
    // moves of p, the position this was last told to remember, and their action indices.
    template <typename Visit>
    auto visit(const Position& p, Visit visit) const {
        if (size_ != kTooMany) return visit(moves_.data(), indices_.data(), std::size_t(size_));
        const MoveList list = legal_actions_internal(p);
        std::array<std::uint16_t, kMaxMoves> indices;
        for (std::size_t j = 0; j < list.size; ++j)
            indices[j] = std::uint16_t(action_index(p.side_to_move, list.moves[j]));
        return visit(list.moves.data(), indices.data(), list.size);
    }

private:
    // Far more than positions of real play reach; 640 bytes per game.
    static constexpr std::size_t kCapacity = 128;
    static constexpr std::uint16_t kTooMany = 0xFFFF;

    // The sink of generate_into that keeps each move and its action index as it is generated,
    // in one pass; it counts, without keeping, the moves past the capacity.
    struct Keeper : detail::EachMove<Keeper> {
        CachedMoves& into;
        Colour side;
        std::size_t size = 0;

        Keeper(CachedMoves& moves, Colour us) : into(moves), side(us) {}
        void keep(MoveRecord move) {
            if (size < kCapacity) {
                into.moves_[size] = move;
                into.indices_[size] = std::uint16_t(action_index(side, move));
            }
            ++size;
        }
    };

    std::uint16_t size_ = kTooMany;
    std::array<std::uint16_t, kCapacity> indices_;  // before the moves: a mask reads only these
    std::array<MoveRecord, kCapacity> moves_;
};

}  // namespace quelmora::batch
