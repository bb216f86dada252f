// What one side's observation says about the true position, read once from its float planes,
// so that each of many candidate positions is compared with a few bitboards instead of being
// encoded in full.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/position.h"

namespace quelmora::batch {

// A set of moves, looked up by from, to and promotion.
class MoveSet {
public:
    // Adds a move; returns false when it was there already.
    bool add(MoveRecord m);
    bool has(MoveRecord m) const { return (bits_[key(m) >> 6] >> (key(m) & 63)) & 1; }
    std::size_t size() const { return size_; }

private:
    static constexpr unsigned key(MoveRecord m) { return (unsigned(m.from) * 64 + m.to) * 8 + m.promotion; }

    std::array<std::uint64_t, 64 * 64 * 8 / 64> bits_{};
    std::size_t size_ = 0;
};

// The facts of an observation that the true position decides: the squares seen and what stands
// on them, the side's own castling rights, how much material the opponent has, and the side's
// legal moves. The belief planes and the staleness follow from earlier observations and are not
// read.
struct Sighting {
    Colour side;
    Bitboard seen;
    std::array<Bitboard, 12> pieces;   // on seen squares, by colour * 6 + kind
    CastlingRights rights;             // of `side`
    std::array<int, 5> enemy_counts;   // pawns, knights, bishops, rooks, queens
    MoveSet moves;
};

// Reads an observation of 64 x 35 floats (learning/observation.h) written for `side` to move.
// Nothing when it is not one that an encoder writes: a square's presence channels not one-hot,
// a material channel that is no count.
std::optional<Sighting> read_sighting(std::span<const float> observation, Colour side);

// Whether `p`, with the sighting's side to move, shows that side exactly what the sighting holds.
bool reproduces(const Position& p, const Sighting& sighting);

}  // namespace quelmora::batch
