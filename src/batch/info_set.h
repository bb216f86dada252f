// The positions that one side considers possible: every true position consistent with all that
// it has observed since a position that both sides knew, kept exactly up to a bound and as a
// uniform random subset past it.
//
// At each of its turns the side reports the move it played since its last turn and what it
// observes now. The move is played in every position; then every move of the opponent is tried
// in each, and a successor stays only if it shows the side exactly what it observes (its seen
// squares and their contents, the opponent's material, its castling rights, its legal moves). A
// move that takes the side's king ends the game, which would have no further turn: it is dropped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "batch/packed_position.h"
#include "batch/pool.h"
#include "batch/position_merge.h"
#include "batch/sighting.h"

namespace quelmora::batch {

class InfoSet {
public:
    // The set of `side` holding `start` alone. Throws std::bad_alloc.
    InfoSet(Colour side, const Position& start, std::size_t max_size, std::uint64_t seed);

    Colour side() const { return side_; }
    std::size_t size() const { return positions_.size(); }
    std::size_t max_size() const { return max_size_; }
    // False once the set had to be cut down to max_size.
    bool exact() const { return exact_; }
    // The successors that the last update tried, for measuring its speed.
    std::uint64_t tried() const { return tried_; }

    // Position i of the set, which is kept in its order (SetOrder).
    Position position(std::size_t i) const { return unpack(positions_[i], to_move_); }
    bool contains(const Position& p) const;

    // counts[s * 13 + c]: the positions with channel c on square s (0 empty, 1-6 White pawn to
    // king, 7-12 Black pawn to king).
    void count_squares(std::uint64_t* counts) const;

private:
    friend class InfoSetUpdate;

    Colour side_;
    Colour to_move_;  // in every position of the set
    Positions positions_;
    std::size_t max_size_;
    std::uint64_t seed_;
    std::uint64_t updates_ = 0;  // made so far: with the seed, it chooses the subset kept past max_size
    std::uint64_t tried_ = 0;
    bool exact_ = true;
};

// One update of a set, run a piece at a time, so that a caller can stop between two pieces (on
// an interrupt) and keep the set as it was: first the expansion of the positions, whose
// successors are kept without duplicates as they are found, then the sorting of the new set. The
// set must not change until the update is committed or dropped.
class InfoSetUpdate {
public:
    enum class Refusal { None, WrongTurn, IllegalMove, Empty, Lost };

    // own_move: the side's move since its last turn, or nothing. Throws std::bad_alloc.
    InfoSetUpdate(const InfoSet& set, std::optional<MoveRecord> own_move, const Sighting& sighting);

    // Why the update cannot be made, known before any piece runs (WrongTurn) or after the
    // expansion (IllegalMove: the move is not legal in some position), or at the commit (Empty:
    // no position is left; Lost: none is left of a set that was cut down, which may have dropped
    // the true position).
    Refusal refusal() const { return refusal_; }
    bool finished() const { return stage_ == Stage::Done; }

    // Runs the next piece, a few milliseconds of work, on `threads` threads (a pool of that many
    // is made when first needed; one runs on the caller alone). Throws std::bad_alloc or
    // std::system_error.
    void run_piece(int threads);

    // Cuts the merged successors down to max_size when needed and makes them the set; leaves the
    // set as it was when the update is refused. Call once finished().
    Refusal commit(InfoSet& set);

private:
    enum class Stage { Expanding, Sorting, Done };

    // The buffers of a block being expanded, reused by the blocks that come after it: as many as
    // threads run at once, each taken by one block at a time.
    struct alignas(64) Scratch {
        BucketedRun run;
        std::atomic<bool> taken{false};
    };

    // Expands positions [begin, end) into `run`, which it clears first.
    void expand(std::size_t begin, std::size_t end, BucketedRun& run);
    // Scratch that no other thread holds.
    Scratch& take_scratch();
    // Runs item(j) for j in [0, n) on up to `threads` threads, one per `per_thread` items.
    template <typename Item>
    void share(std::size_t n, int threads, std::size_t per_thread, Item item);
    void expand_piece(int threads);
    void sort_piece(int threads);
    // The pool of at least `threads` threads, made when first needed.
    WorkerPool& pool_for(int threads);

    const InfoSet& set_;
    std::optional<MoveRecord> own_move_;
    const Sighting& sighting_;
    bool expanding_;  // the opponent moves before the sighting
    Stage stage_ = Stage::Expanding;
    std::size_t next_ = 0;  // the first position or bucket of the next piece
    DistinctPositions distinct_;
    std::unique_ptr<Scratch[]> scratch_;
    int scratch_count_ = 0;
    Positions merged_;
    std::unique_ptr<WorkerPool> pool_;  // made by the first piece that needs more than one thread
    std::atomic<std::uint64_t> tried_{0};
    std::atomic<bool> illegal_{false};
    Refusal refusal_ = Refusal::None;
};

}  // namespace quelmora::batch
