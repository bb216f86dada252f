// What one side's observation and legal moves say about the true position, read once, so that
// each of many candidate positions is compared with a few bitboards instead of being encoded in
// full.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/position.h"

namespace quelmora::batch {

// The facts of an observation that the true position decides: the squares seen and what stands
// on them, the side's own castling rights, how much material the opponent has, and the capture
// en passant among the side's legal moves. The belief planes and the staleness follow from
// earlier observations and are not read.
//
// The other legal moves need no comparison: every square that a move of the side's pieces
// depends on is one that the side sees (the rays up to their first piece, the squares ahead of
// and beside its pawns, those between its king and rooks), so a position that shows the same
// squares has the same moves, but for a capture en passant: a pawn beside the side's pawn may
// have just stepped twice or not. The legal moves are checked once against those of the seen
// pieces alone.
struct Sighting {
    Colour side;
    Bitboard seen;
    std::array<Bitboard, 12> pieces;   // on seen squares, by colour * 6 + kind
    CastlingRights rights;             // of `side`
    std::array<int, 5> enemy_counts;   // pawns, knights, bishops, rooks, queens
    // The side's pawns that may take en passant, and the square they move to (0 when none).
    Bitboard en_passant_takers;
    Square en_passant_target;
    // False when the legal moves are not those of any position that shows the rest.
    bool possible;
};

// Reads an observation of 64 x 35 floats (learning/observation.h) written for `side` to move,
// and the side's legal moves (duplicates allowed). Nothing when the observation is not one that
// an encoder writes: a square's presence channels not one-hot, a material channel that is no
// count.
std::optional<Sighting> read_sighting(std::span<const float> observation, Colour side,
                                      std::span<const MoveRecord> legal_moves);

// Whether `p`, with the sighting's side to move, shows that side exactly what the sighting holds.
bool reproduces(const Position& p, const Sighting& sighting);

}  // namespace quelmora::batch
