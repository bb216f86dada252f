// Many independent games stepped together, writing what a learner reads straight into memory
// that the caller owns.
//
// Every game follows exactly the rules of a single game (game/game.h); only the bookkeeping
// around it is batched. Results never depend on the number of threads: each game is touched by
// one thread per call, and random playouts draw from a stream of the game's own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "batch/background.h"
#include "batch/cached_moves.h"
#include "batch/pool.h"
#include "batch/rng.h"
#include "batch/row_stream.h"
#include "batch/step.h"
#include "game/record.h"

namespace quelmora::batch {

// Writes observations of 64 * 35 floats per game, masks of 4352 bytes (or 544 bytes of bits) per game.
inline constexpr std::size_t kObservationFloats = 64 * 35;
inline constexpr std::size_t kMaskBytes = 4352;
inline constexpr std::size_t kPackedMaskBytes = kMaskBytes / 8;

// No limit on the plies of a random playout.
inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

// Random playouts of every game of a batch, played a bounded piece at a time by
// GameBatch::play_some. Between two pieces every game stands at a ply boundary, so that a caller
// can stop there (on an interrupt) and keep a consistent batch. A game's random stream goes on
// from piece to piece: the games end the same however the work is cut and shared.
class RandomPlayouts {
public:
    // Game i draws from the stream (seed, i) and plays at most max_plies plies. Throws std::bad_alloc.
    RandomPlayouts(std::size_t games, std::uint64_t seed, std::uint64_t max_plies);

    bool finished() const { return finished_; }
    std::uint64_t plies() const { return plies_; }

private:
    friend class GameBatch;

    struct Stream {
        GameRng rng;
        std::uint64_t left;  // plies the game may still play; 0 once it has stopped
    };

    std::vector<Stream> streams_;
    std::size_t next_ = 0;  // the first game of the next piece
    std::size_t going_ = 0;  // games of the sweep under way that have plies left
    std::size_t alive_;  // games that had plies left after the last sweep
    std::uint64_t visit_ = 0;  // the most plies a game plays in a visit of the sweep under way
    bool finished_ = false;
    std::uint64_t plies_ = 0;
};

class GameBatch {
public:
    // Whether a new batch learns the legal moves of its games at once, or leaves that to
    // remember_moves, which a caller may run a piece at a time (looking for an interrupt between
    // two): millions of games take seconds. No other call may come before all are learnt.
    enum class Moves { Now, Later };

    // Throws std::bad_alloc or std::system_error (threads that cannot start).
    GameBatch(std::vector<SelfPlayGame> games, int threads, Moves moves = Moves::Now);

    // Learns the legal moves of games [begin, end).
    void remember_moves(std::size_t begin, std::size_t end);

    std::size_t size() const { return games_.size(); }
    const SelfPlayGame& game(std::size_t i) const { return games_[i]; }

    // The most threads a call may use, as asked. The batch starts only as many as its games can
    // keep busy (WorkerPool::threads_for).
    int threads() const { return threads_; }
    // Throws std::bad_alloc or std::system_error; the batch then keeps its threads.
    void set_threads(int threads);

    // For the child of fork(), where the worker threads do not exist: drops them without
    // touching them, and runs every call on the calling thread until the next call that changes
    // games or threads starts new ones. Call it only while no call on the batch is running.
    void forget_threads();

    // out[i] for game i, in rows of the sizes above; bytes are 0 or 1.
    void write_observations(float* out, bool oracle);
    void write_compact(std::uint8_t* out, bool oracle);  // rows of kCompactBytes (learning/compact.h)
    // expand_compact_rows (batch/observation_rows.h) of any `n` compact rows, on this batch's threads.
    std::int64_t expand_compact(const std::uint8_t* rows, std::size_t n, float* out);
    void write_legal_mask(std::uint8_t* out, MaskLayout layout = MaskLayout::Bytes);
    void write_turns(std::uint8_t* out);
    void write_terminal(std::uint8_t* out);
    void write_values(float* out, bool player_is_white);

    // Row i of `width` ints (int32 or int16): game i's legal moves as action indices, in
    // move-list order, then -1; counts[i] is the number of moves. Returns the first game with more
    // moves than `width` (whose row then holds only the first `width`), or -1.
    template <typename Int>
    std::int64_t write_legal_actions(Int* out, std::size_t width, std::int32_t* counts);

    // Game i plays move number choices[i] of its move list (kPass: it does not move). If any
    // choice is out of range nothing is played and the first such game is returned.
    template <typename Int>
    Refusal step(const Int* choices);

    // Game i plays the first move of its list whose action index is indices[i] (kPass: none).
    // Promotions of one pawn to one piece share an index, so the push comes before the captures.
    template <typename Int>
    Refusal step_index(const Int* indices);

    // Plays the choices, then writes every output given for the positions after the moves, in
    // the same pass over each thread's games. A refused choice plays and writes nothing.
    StepResult step(const StepChoices& choices, const StepOutputs& outputs);

    // The same step, run on a background thread of the batch's own while the caller goes on;
    // finish_step blocks until it is done and returns its result. No other call may come in
    // between, and the choices and outputs must stay in place until then. start_step throws
    // std::system_error when the background thread cannot start, and then starts nothing.
    void start_step(const StepChoices& choices, const StepOutputs& outputs);
    StepResult finish_step();

    // Games whose mask byte is non-zero start again from the standard start position.
    void reset(const std::uint8_t* mask);

    // Plays every game to its end by uniform random moves (a game whose side to move has no move
    // stops there), or until it has played max_plies plies. Game i draws from the stream (seed, i).
    // Returns the number of plies played.
    std::uint64_t random_playouts(std::uint64_t seed, std::uint64_t max_plies = kNoLimit);

    // Plays the next piece of `playouts` (started on a batch of this size): a slice of the games,
    // each for a few plies, a few milliseconds of work in all.
    void play_some(RandomPlayouts& playouts);

private:
    // The first game whose choice is neither kPass nor the number of one of its moves, checked on
    // the calling thread: a step plays nothing unless every choice names a move or kPass.
    Refusal check_choices(const StepChoices& choices) const;
    // Resolves action indices into chosen_ on the pool; the first game with none is refused.
    Refusal choose_by_index(const StepChoices& choices);
    // Plays game i's choice and writes its outputs, the observation rows through the thread's
    // `observations`; a row of legal actions too short for it is reported through `overflow`.
    void play_and_write(std::size_t i, const StepChoices& choices, const StepOutputs& outputs,
                        std::atomic<std::int64_t>& overflow, RowStream& observations);
    // Game i plays `move` as apply would, and learns its new moves. Returns what the side now to
    // move sees, found once for its look and its observation: apply and the encoder would each
    // walk its pieces again.
    Bitboard play(std::size_t i, MoveRecord move);
    // `observed`: observed_squares of game i (learning/observation.h).
    // The rows go through `stream`, which the thread writes its games' rows of that output to in order.
    void write_observation(std::size_t i, void* out, Precision precision, Bitboard observed, RowStream& stream) const;
    void write_mask(std::size_t i, std::uint8_t* out, MaskLayout layout) const;
    void write_packed_mask(std::size_t i, std::uint8_t* row) const;  // kPackedMaskBytes at `row`
    // Returns false when game i has more moves than `width` (its row holds the first `width`).
    // With `pad` the rest of the row is -1, otherwise it is left as it was.
    template <typename Int>
    bool write_actions(std::size_t i, Int* out, std::size_t width, std::int32_t* counts, bool pad) const;
    std::size_t move_count(std::size_t i) const { return move_counts_[i]; }
    // Starts loading game i's record and move list into the cache, for a step that reaches it soon.
    void fetch_ahead(std::size_t i) const;
    // Learns the legal moves of game i's position; returns the squares they reach (generate_into).
    Bitboard remember(std::size_t i);
    // Game i starts again from the start position.
    void restart(std::size_t i);
    template <typename Write>
    void for_each_game(Write write);
    // Runs write(i, stream) for every game, each thread with a stream of its own.
    template <typename Write>
    void for_each_row(Write write);
    // Runs f over [0, n) on the worker threads, or on the calling thread while they are forgotten;
    // coarsely shared, as a step's games, unless told otherwise.
    template <typename F>
    void run(std::size_t n, F&& f, WorkerPool::Sharing sharing = WorkerPool::Sharing::Coarse);
    // Starts the worker threads again after forget_threads(); without them calls still run, on the
    // calling thread, so a failure to start them is left for the next call to retry.
    void regain_threads() noexcept;
    // Plays up to `plies` plies of game i from its stream; returns how many it played.
    std::uint64_t play_random(std::size_t i, RandomPlayouts::Stream& stream, std::uint64_t plies);

    std::vector<SelfPlayGame> games_;
    std::vector<CachedMoves> moves_;  // of each game's current position
    // Their numbers, apart from the moves: checking every choice on the calling thread then reads
    // four bytes a game, not a cache line of a record that another thread keeps in its cache.
    std::vector<std::uint32_t> move_counts_;
    std::vector<MoveRecord> chosen_;  // the move each game plays in the step under way
    SelfPlayGame start_;
    CachedMoves start_moves_;
    std::uint32_t start_move_count_ = 0;
    Bitboard start_seen_ = 0;  // what the side to move sees in start_
    int threads_;
    std::unique_ptr<WorkerPool> pool_;  // null while forgotten
    // The step that start_step began, kept until finish_step.
    StepChoices pending_choices_;
    StepOutputs pending_outputs_;
    StepResult pending_result_;
    // Made by the first start_step, null while forgotten. Last, so that it is destroyed first:
    // its destructor waits for a step under way, which uses everything above.
    std::unique_ptr<Background> background_;
};

}  // namespace quelmora::batch
