#include "batch/game_batch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "batch/game_step.h"
#include "batch/observation_rows.h"
#include "batch/random_plies.h"
#include "batch/row_stream.h"
#include "core/fen.h"
#include "core/movegen.h"
#include "game/game.h"
#include "learning/action_index.h"
#include "learning/compact.h"
#include "learning/observation.h"
#include "perception/belief.h"
#include "perception/visibility.h"

namespace quelmora::batch {
namespace {

static_assert(kObservationFloats == std::size_t(kObservationSize));
static_assert(kMaskBytes == std::size_t(kActionCount));

constexpr MoveRecord kNoMove{64, 64, NoPiece};

// A piece of random playouts gives each thread at most this many games, each for at most this
// many plies while most games are going: some 32,000 plies, a few milliseconds, between two looks
// for an interrupt. A game's move list is kept once per visit, so visits of fewer plies would
// cost more.
constexpr std::size_t kPlayoutGamesPerThread = 512;
constexpr std::uint64_t kPlayoutPliesPerVisit = 64;
// A sweep with few games left plays each for at most this many times more.
constexpr std::uint64_t kMostVisitStretch = 64;
// A step asks for the record and move list of the game this many games ahead of the one it plays.
// A thread's games are thousands of kilobyte-sized records, visited once a step: out of the cache
// by the time they are visited again, in no pattern the processor's own prefetcher follows. On
// one thread a step that writes only move counts took about two thirds of the time with it; the
// output rows are not fetched (their lines are only written, and asking for them measured slower).
constexpr std::size_t kFetchAhead = 4;

// Lowers `first` to `game` unless it already holds a lower game: the result is the lowest game
// reported by any thread, whichever thread got there first.
void keep_lowest(std::atomic<std::int64_t>& first, std::int64_t game) {
    std::int64_t now = first.load(std::memory_order_relaxed);
    while ((now < 0 || game < now) && !first.compare_exchange_weak(now, game, std::memory_order_relaxed)) {
    }
}

SelfPlayGame start_game() { return new_game(*parse_fen(kStartFen)); }

}  // namespace

GameBatch::GameBatch(std::vector<SelfPlayGame> games, int threads, Moves moves)
    : games_(std::move(games)),
      moves_(games_.size()),
      move_counts_(games_.size(), 0),
      chosen_(games_.size(), kNoMove),
      start_(start_game()),
      threads_(threads),
      pool_(std::make_unique<WorkerPool>(WorkerPool::threads_for(games_.size(), threads))) {
    start_move_count_ = std::uint32_t(start_moves_.remember(start_.position).size);
    start_seen_ = compute_visibility_bb(start_.position, start_.position.side_to_move);
    if (moves == Moves::Now) remember_moves(0, size());
}

void GameBatch::remember_moves(std::size_t begin, std::size_t end) {
    run(end - begin, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = begin + first; i < begin + last; ++i) remember(i);
    });
}

void GameBatch::set_threads(int threads) {
    const int started = WorkerPool::threads_for(size(), threads);
    if (!pool_ || pool_->threads() != started) pool_ = std::make_unique<WorkerPool>(started);
    threads_ = threads;
}

void GameBatch::forget_threads() {
    // Left allocated on purpose, once per batch and fork: the pool's destructor would join
    // threads that this process does not have, and its lock and futex words may have been taken by
    // one of them in the parent. The same holds for the background thread.
    (void)pool_.release();
    (void)background_.release();
}

void GameBatch::regain_threads() noexcept {
    if (pool_) return;
    try {
        pool_ = std::make_unique<WorkerPool>(WorkerPool::threads_for(size(), threads_));
    } catch (...) {
        // No thread could start: this call runs on the calling thread, and the next one retries.
    }
}

template <typename F>
void GameBatch::run(std::size_t n, F&& f, WorkerPool::Sharing sharing) {
    if (pool_)
        pool_->run(n, f, WorkerPool::kMinGamesPerPart, sharing);
    else
        f(std::size_t{0}, n);
}

void GameBatch::write_observation(std::size_t i, void* out, Precision precision, Bitboard observed,
                                  RowStream& stream) const {
    const std::size_t row_bytes = kObservationFloats * (precision == Precision::Float32 ? 4 : 2);
    write_observation_row(games_[i], observed, precision, stream, static_cast<unsigned char*>(out) + i * row_bytes);
}

// The mask and move rows are written with plain stores, unlike the observations: a batch's masks
// and move lists are small enough to stay in the last-level cache from one step to the next, and
// streaming them past it would send every row to memory on every step (4096 games on 15
// threads: 6-10% more plies a second this way).
void GameBatch::write_mask(std::size_t i, std::uint8_t* out, MaskLayout layout) const {
    if (layout == MaskLayout::Bits) return write_packed_mask(i, out + i * kPackedMaskBytes);
    std::uint8_t* row = out + i * kMaskBytes;
    std::memset(row, 0, kMaskBytes);
    moves_[i].visit(games_[i].position, [&](const MoveRecord*, const std::uint16_t* indices, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) row[indices[j]] = 1;
    });
}

// The bits are set in a copy on the stack, then stored whole. Set in the row itself, each bit
// read back a byte that the clearing store had not yet written to memory, and waited for it: on
// one thread, 4096 games, the compact step (packed mask, move lists) took 5% longer, and the
// float32 step, whose streamed rows keep memory busy, a third longer. The copy is cleared and
// stored in 16-byte vectors one by one, since a compiler turns a loop into `rep stos` and
// `rep movs`, from which no load is forwarded either. Bit k of byte b is bit 8 * b + k of the
// little-endian word that holds byte b.
static_assert(std::endian::native == std::endian::little);

namespace {

using Lanes = std::uint64_t __attribute__((vector_size(16)));
constexpr std::size_t kMaskLanes = kPackedMaskBytes / sizeof(Lanes);

template <std::size_t... L>
[[gnu::always_inline]] inline void clear_lanes(Lanes* lanes, std::index_sequence<L...>) {
    ((lanes[L] = Lanes{}), ...);
}

template <std::size_t... L>
[[gnu::always_inline]] inline void store_lanes(const Lanes* lanes, std::uint8_t* row, std::index_sequence<L...>) {
    (std::memcpy(row + L * sizeof(Lanes), &lanes[L], sizeof(Lanes)), ...);
}

}  // namespace

void GameBatch::write_packed_mask(std::size_t i, std::uint8_t* row) const {
    Lanes lanes[kMaskLanes];
    clear_lanes(lanes, std::make_index_sequence<kMaskLanes>{});
    std::uint64_t* words = reinterpret_cast<std::uint64_t*>(lanes);
    moves_[i].visit(games_[i].position, [&](const MoveRecord*, const std::uint16_t* indices, std::size_t count) {
        for (std::size_t j = 0; j < count; ++j) words[indices[j] >> 6] |= std::uint64_t{1} << (indices[j] & 63);
    });
    store_lanes(lanes, row, std::make_index_sequence<kMaskLanes>{});
}

template <typename Int>
bool GameBatch::write_actions(std::size_t i, Int* out, std::size_t width, std::int32_t* counts, bool pad) const {
    Int* row = out + i * width;
    return moves_[i].visit(games_[i].position, [&](const MoveRecord*, const std::uint16_t* indices, std::size_t count) {
        // One bound, so that the copy is a vector loop (the two bounds of the loop kept it scalar).
        const std::size_t written = std::min(count, width);
        for (std::size_t j = 0; j < written; ++j) row[j] = Int(indices[j]);
        if (pad) std::fill(row + written, row + width, Int(-1));
        if (counts) counts[i] = std::int32_t(count);
        return count <= width;
    });
}

void GameBatch::fetch_ahead(std::size_t i) const {
    auto lines = [](const void* at, std::size_t bytes) {
        const char* p = static_cast<const char*>(at);
        for (std::size_t k = 0; k < bytes; k += 64) __builtin_prefetch(p + k, 0, 3);
    };
    lines(&games_[i], sizeof games_[i]);
    lines(&moves_[i], sizeof moves_[i]);
}

Bitboard GameBatch::remember(std::size_t i) {
    const MovesAndReach generated = moves_[i].remember(games_[i].position);
    move_counts_[i] = std::uint32_t(generated.size);
    return generated.reach;
}

void GameBatch::restart(std::size_t i) {
    games_[i] = start_;
    moves_[i] = start_moves_;
    move_counts_[i] = start_move_count_;
}

// Runs write(i) for every game on the pool: even a one-byte answer per game reads the game's
// record, which stays in the cache of the thread that steps it.
template <typename Write>
void GameBatch::for_each_game(Write write) {
    run(size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) write(i);
    });
}

// Each thread streams its rows in order, and fences them before the call returns.
template <typename Write>
void GameBatch::for_each_row(Write write) {
    run(size(), [&](std::size_t begin, std::size_t end) {
        {
            RowStream stream;
            for (std::size_t i = begin; i < end; ++i) write(i, stream);
        }
        stream_fence();
    });
}

void GameBatch::write_observations(float* out, bool oracle) {
    for_each_row([&](std::size_t i, RowStream& stream) {
        write_observation(i, out, Precision::Float32, observed_squares(games_[i], oracle), stream);
    });
}

// Compact rows are written with plain stores, as the masks: 200 bytes a game stay in the cache
// for the caller to read (one thread, 4096 games: a step writing them took 15-20 ns a game more
// than one writing counts alone, against 40 ns when they were streamed past the cache).
void GameBatch::write_compact(std::uint8_t* out, bool oracle) {
    for_each_game([&](std::size_t i) {
        encode_compact(games_[i], observed_squares(games_[i], oracle), out + i * kCompactBytes);
    });
}

// The rows are checked first, all of them, since a bad one leaves `out` as it was.
std::int64_t GameBatch::expand_compact(const std::uint8_t* rows, std::size_t n, float* out) {
    std::atomic<std::int64_t> bad{-1};
    run(n, [&](std::size_t begin, std::size_t end) {
        if (const std::int64_t row = first_bad_compact_row(rows + begin * kCompactBytes, end - begin); row >= 0)
            keep_lowest(bad, std::int64_t(begin) + row);
    });
    if (bad.load() >= 0) return bad.load();
    run(n, [&](std::size_t begin, std::size_t end) {
        stream_expanded_rows(rows + begin * kCompactBytes, end - begin, out + begin * kObservationFloats);
    });
    return -1;
}

void GameBatch::write_legal_mask(std::uint8_t* out, MaskLayout layout) {
    for_each_game([&](std::size_t i) { write_mask(i, out, layout); });
}

void GameBatch::write_turns(std::uint8_t* out) {
    for_each_game([&](std::size_t i) { out[i] = games_[i].position.side_to_move == White; });
}

void GameBatch::write_terminal(std::uint8_t* out) {
    for_each_game([&](std::size_t i) { out[i] = is_terminal(games_[i]); });
}

void GameBatch::write_values(float* out, bool player_is_white) {
    for_each_game([&](std::size_t i) { out[i] = terminal_value(games_[i], player_is_white); });
}

template <typename Int>
std::int64_t GameBatch::write_legal_actions(Int* out, std::size_t width, std::int32_t* counts) {
    std::atomic<std::int64_t> overflow{-1};
    for_each_game([&](std::size_t i) {
        if (!write_actions(i, out, width, counts, true)) keep_lowest(overflow, std::int64_t(i));
    });
    return overflow.load();
}

template std::int64_t GameBatch::write_legal_actions(std::int32_t*, std::size_t, std::int32_t*);
template std::int64_t GameBatch::write_legal_actions(std::int16_t*, std::size_t, std::int32_t*);

Refusal GameBatch::check_choices(const StepChoices& choices) const {
    // A comparison per game with the count kept from its last move: cheaper than waking the pool.
    for (std::size_t i = 0; i < size(); ++i) {
        const std::int64_t choice = choices.at(i);
        if (choice == kPass) continue;
        const std::size_t count = move_count(i);
        if (choice < 0 || std::uint64_t(choice) >= count) return {std::int64_t(i), choice, count};
    }
    return {};
}

Refusal GameBatch::choose_by_index(const StepChoices& choices) {
    // Finding a move by its index reads every move of the game, which is worth sharing out.
    std::atomic<std::int64_t> refused{-1};
    for_each_game([&](std::size_t i) {
        const std::int64_t index = choices.at(i);
        chosen_[i] = kNoMove;
        if (index == kPass) return;
        const bool found = moves_[i].visit(
            games_[i].position, [&](const MoveRecord* moves, const std::uint16_t* indices, std::size_t count) {
                for (std::size_t j = 0; j < count; ++j)
                    if (indices[j] == index) {
                        chosen_[i] = moves[j];
                        return true;
                    }
                return false;
            });
        if (!found) keep_lowest(refused, std::int64_t(i));
    });
    const std::int64_t game = refused.load();
    if (game < 0) return {};
    return {game, choices.at(std::size_t(game)), move_count(std::size_t(game))};
}

// kNothing until known: a view that is truly empty (a side without pieces) is only computed again.
constexpr Bitboard kNothing = 0;

Bitboard GameBatch::play(std::size_t i, MoveRecord move) {
    const Played played = play_and_learn(games_[i], move, [&](const Position& p) { return moves_[i].remember(p); });
    move_counts_[i] = std::uint32_t(played.moves);
    return played.seen;
}

void GameBatch::play_and_write(std::size_t i, const StepChoices& choices, const StepOutputs& outputs,
                               std::atomic<std::int64_t>& overflow, RowStream& observations) {
    MoveRecord move = kNoMove;
    if (choices.by_index)
        move = chosen_[i];
    else if (const std::int64_t choice = choices.at(i); choice != kPass)
        move = moves_[i].visit(games_[i].position, [&](const MoveRecord* moves, const std::uint16_t*, std::size_t) {
            return moves[choice];
        });
    Bitboard seen = move != kNoMove ? play(i, move) : kNothing;
    const bool ended = is_terminal(games_[i]);
    if (outputs.terminal) outputs.terminal[i] = ended;
    if (outputs.values) outputs.values[i] = terminal_value(games_[i], true);
    if (ended && outputs.reset) {
        restart(i);
        seen = start_seen_;
    }
    if (outputs.observations || outputs.compact) {
        const Position& p = games_[i].position;
        if (outputs.oracle)
            seen = ~Bitboard{0};
        else if (seen == kNothing)
            seen = compute_visibility_bb(p, p.side_to_move);
        if (outputs.observations) write_observation(i, outputs.observations, outputs.precision, seen, observations);
        if (outputs.compact) encode_compact(games_[i], seen, outputs.compact + i * kCompactBytes);
    }
    if (outputs.legal_mask) write_mask(i, outputs.legal_mask, outputs.mask_layout);
    if (outputs.legal_actions) {
        const bool fits = outputs.narrow_actions ? write_actions(i, static_cast<std::int16_t*>(outputs.legal_actions),
                                                                 outputs.width, outputs.counts, outputs.pad)
                                                 : write_actions(i, static_cast<std::int32_t*>(outputs.legal_actions),
                                                                 outputs.width, outputs.counts, outputs.pad);
        if (!fits) keep_lowest(overflow, std::int64_t(i));
    } else if (outputs.counts) {
        outputs.counts[i] = std::int32_t(move_count(i));
    }
}

StepResult GameBatch::step(const StepChoices& choices, const StepOutputs& outputs) {
    regain_threads();
    StepResult result;
    result.refusal = choices.by_index ? choose_by_index(choices) : check_choices(choices);
    if (result.refusal) return result;
    std::atomic<std::int64_t> overflow{-1};
    run(size(), [&](std::size_t begin, std::size_t end) {
        {
            RowStream observations;
            for (std::size_t i = begin; i < end; ++i) {
                if (i + kFetchAhead < end) fetch_ahead(i + kFetchAhead);
                play_and_write(i, choices, outputs, overflow, observations);
            }
        }
        stream_fence();
    });
    result.overflow = overflow.load();
    if (result.overflow >= 0) result.overflow_moves = move_count(std::size_t(result.overflow));
    return result;
}

void GameBatch::start_step(const StepChoices& choices, const StepOutputs& outputs) {
    if (!background_) background_ = std::make_unique<Background>();
    pending_choices_ = choices;
    pending_outputs_ = outputs;
    background_->start(
        [](void* self) {
            auto* batch = static_cast<GameBatch*>(self);
            batch->pending_result_ = batch->step(batch->pending_choices_, batch->pending_outputs_);
        },
        this);
}

StepResult GameBatch::finish_step() {
    if (!background_) {  // forgotten at a fork while under way
        StepResult abandoned;
        abandoned.abandoned = true;
        return abandoned;
    }
    background_->wait();
    return pending_result_;
}

template <typename Int>
Refusal GameBatch::step(const Int* choices) {
    return step(StepChoices{choices, sizeof(Int) == 8, false}, StepOutputs{}).refusal;
}

template <typename Int>
Refusal GameBatch::step_index(const Int* indices) {
    return step(StepChoices{indices, sizeof(Int) == 8, true}, StepOutputs{}).refusal;
}

template Refusal GameBatch::step(const std::int32_t*);
template Refusal GameBatch::step(const std::int64_t*);
template Refusal GameBatch::step_index(const std::int32_t*);
template Refusal GameBatch::step_index(const std::int64_t*);

void GameBatch::reset(const std::uint8_t* mask) {
    regain_threads();
    for_each_game([&](std::size_t i) {
        if (mask[i]) restart(i);
    });
}

RandomPlayouts::RandomPlayouts(std::size_t games, std::uint64_t seed, std::uint64_t max_plies)
    : alive_(games), finished_(games == 0 || max_plies == 0) {
    streams_.reserve(games);
    for (std::size_t i = 0; i < games; ++i) streams_.push_back({GameRng(seed, i), max_plies});
}

std::uint64_t GameBatch::random_playouts(std::uint64_t seed, std::uint64_t max_plies) {
    RandomPlayouts playouts(size(), seed, max_plies);
    while (!playouts.finished()) play_some(playouts);
    return playouts.plies();
}

void GameBatch::play_some(RandomPlayouts& playouts) {
    regain_threads();
    const std::size_t threads = pool_ ? std::size_t(pool_->threads()) : 1;
    // A sweep over the games in pieces of one size: a piece ends when its slowest thread is done,
    // so a small last piece would cost almost as much waiting as a whole one.
    const std::size_t most = kPlayoutGamesPerThread * threads;
    const std::size_t pieces = (size() + most - 1) / most;
    const std::size_t first = playouts.next_;
    const std::size_t last = std::min(size(), first + (size() + pieces - 1) / pieces);
    // In a batch of one piece, the games still going get as many times more plies a visit as there
    // are fewer of them, so that the piece stays as long as the first and the sweeps of the last
    // long games are few: every sweep ends with the threads waiting for its slowest chunk. (In a
    // batch of several pieces, those games might all be in one piece, which would then run long.)
    if (first == 0)
        playouts.visit_ = kPlayoutPliesPerVisit *
                          (pieces == 1 ? std::min<std::uint64_t>(kMostVisitStretch,
                                                                 size() / std::max<std::size_t>(1, playouts.alive_))
                                       : 1);
    std::atomic<std::uint64_t> plies{0};
    std::atomic<std::size_t> going{0};
    auto sweep = [&](std::size_t begin, std::size_t end) {
        std::uint64_t played = 0;
        std::size_t left = 0;
        for (std::size_t i = first + begin; i < first + end; ++i) {
            RandomPlayouts::Stream& stream = playouts.streams_[i];
            if (!stream.left) continue;
            played += play_random(i, stream, std::min(stream.left, playouts.visit_));
            left += stream.left != 0;
        }
        plies.fetch_add(played, std::memory_order_relaxed);
        going.fetch_add(left, std::memory_order_relaxed);
    };
    run(last - first, sweep, WorkerPool::Sharing::Fine);  // games end after very different numbers of plies
    playouts.plies_ += plies.load();
    playouts.going_ += going.load();
    playouts.next_ = last;
    if (last == size()) {  // a sweep over every game has ended
        playouts.finished_ = playouts.going_ == 0;
        playouts.alive_ = playouts.going_;
        playouts.next_ = 0;
        playouts.going_ = 0;
    }
}

std::uint64_t GameBatch::play_random(std::size_t i, RandomPlayouts::Stream& stream, std::uint64_t plies) {
    SelfPlayGame& game = games_[i];
    GameRng rng = stream.rng;  // a local copy, which the game's bytes cannot alias
    const std::uint64_t played = play_random_plies(game, rng, plies);
    stream.rng = rng;
    if (played) remember(i);
    // A game that stopped short has ended or has no move, and stays so.
    stream.left = played < plies || is_terminal(game) ? 0 : stream.left - played;
    return played;
}

}  // namespace quelmora::batch
