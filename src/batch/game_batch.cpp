#include "batch/game_batch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/fen.h"
#include "game/game.h"
#include "core/movegen.h"
#include "learning/action_index.h"
#include "learning/observation.h"

namespace quelmora::batch {
namespace {

static_assert(kObservationFloats == std::size_t(kObservationSize));
static_assert(kMaskBytes == std::size_t(kActionCount));

constexpr MoveRecord kNoMove{64, 64, NoPiece};

// A piece of random playouts gives each thread this many games, each for at most this many
// plies: some 16,000 plies, a few milliseconds, between two looks for an interrupt. A game's
// move list is kept once per visit, so visits of fewer plies would cost more.
constexpr std::size_t kPlayoutGamesPerThread = 256;
constexpr std::uint64_t kPlayoutPliesPerVisit = 64;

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
      chosen_(games_.size(), kNoMove),
      start_(start_game()),
      threads_(threads),
      pool_(std::make_unique<WorkerPool>(WorkerPool::threads_for(games_.size(), threads))) {
    start_moves_.remember(start_.position);
    if (moves == Moves::Now) remember_moves(0, size());
}

void GameBatch::remember_moves(std::size_t begin, std::size_t end) {
    run(end - begin, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = begin + first; i < begin + last; ++i) moves_[i].remember(games_[i].position);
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
    // one of them in the parent.
    (void)pool_.release();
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
void GameBatch::run(std::size_t n, F&& f) {
    if (pool_)
        pool_->run(n, f);
    else
        f(std::size_t{0}, n);
}

void GameBatch::write_observations(float* out, bool oracle) {
    run(size(), [&](std::size_t begin, std::size_t end) {
        // Built in place: the encoder's result is the row itself, with no copy in between.
        for (std::size_t i = begin; i < end; ++i)
            new (out + i * kObservationFloats) Observation(encode_flat_with_oracle(games_[i], oracle));
    });
}

void GameBatch::write_legal_mask(std::uint8_t* out) {
    run(size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::uint8_t* row = out + i * kMaskBytes;
            std::memset(row, 0, kMaskBytes);
            const Colour side = games_[i].position.side_to_move;
            moves_[i].visit(games_[i].position, [&](const MoveRecord* moves, std::size_t count) {
                for (std::size_t j = 0; j < count; ++j) row[action_index(side, moves[j])] = 1;
            });
        }
    });
}

// Runs write(i) for every game on the pool: even a one-byte answer per game reads the game's
// record, which stays in the cache of the thread that steps it.
template <typename Write>
void GameBatch::for_each_game(Write write) {
    run(size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) write(i);
    });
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

std::int64_t GameBatch::write_legal_actions(std::int32_t* out, std::size_t width, std::int32_t* counts) {
    std::atomic<std::int64_t> overflow{-1};
    run(size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const Colour side = games_[i].position.side_to_move;
            std::int32_t* row = out + i * width;
            moves_[i].visit(games_[i].position, [&](const MoveRecord* moves, std::size_t count) {
                std::size_t j = 0;
                for (; j < count && j < width; ++j) row[j] = action_index(side, moves[j]);
                for (; j < width; ++j) row[j] = -1;
                counts[i] = std::int32_t(count);
                if (count > width) keep_lowest(overflow, std::int64_t(i));
            });
        }
    });
    return overflow.load();
}

template <typename Int, typename Select>
Refusal GameBatch::choose_and_play(const Int* values, Select select) {
    regain_threads();
    std::atomic<std::int64_t> refused{-1};
    run(size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t value = std::int64_t(values[i]);
            if (value == kPass) {
                chosen_[i] = kNoMove;
                continue;
            }
            const Colour side = games_[i].position.side_to_move;
            moves_[i].visit(games_[i].position, [&](const MoveRecord* moves, std::size_t count) {
                const std::int64_t number = select(value, moves, count, side);
                if (number < 0)
                    keep_lowest(refused, std::int64_t(i));
                else
                    chosen_[i] = moves[number];
            });
        }
    });
    if (const std::int64_t game = refused.load(); game >= 0) {
        const std::size_t count = moves_[game].visit(games_[game].position, [](const MoveRecord*, std::size_t n) { return n; });
        return {game, std::int64_t(values[game]), count};
    }

    for_each_game([&](std::size_t i) {
        if (chosen_[i] == kNoMove) return;
        apply(games_[i], chosen_[i]);
        moves_[i].remember(games_[i].position);
    });
    return {};
}

template <typename Int>
Refusal GameBatch::step(const Int* choices) {
    return choose_and_play(choices, [](std::int64_t choice, const MoveRecord*, std::size_t count, Colour) {
        return choice >= 0 && std::uint64_t(choice) < count ? choice : std::int64_t{-1};
    });
}

template <typename Int>
Refusal GameBatch::step_index(const Int* indices) {
    return choose_and_play(indices, [](std::int64_t index, const MoveRecord* moves, std::size_t count, Colour side) {
        for (std::size_t j = 0; j < count; ++j)
            if (action_index(side, moves[j]) == index) return std::int64_t(j);
        return std::int64_t{-1};
    });
}

template Refusal GameBatch::step(const std::int32_t*);
template Refusal GameBatch::step(const std::int64_t*);
template Refusal GameBatch::step_index(const std::int32_t*);
template Refusal GameBatch::step_index(const std::int64_t*);

void GameBatch::reset(const std::uint8_t* mask) {
    regain_threads();
    for_each_game([&](std::size_t i) {
        if (!mask[i]) return;
        games_[i] = start_;
        moves_[i] = start_moves_;
    });
}

RandomPlayouts::RandomPlayouts(std::size_t games, std::uint64_t seed, std::uint64_t max_plies)
    : finished_(games == 0 || max_plies == 0) {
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
    const std::size_t first = playouts.next_;
    const std::size_t last = std::min(size(), first + kPlayoutGamesPerThread * threads);
    std::atomic<std::uint64_t> plies{0};
    std::atomic<bool> more{false};
    run(last - first, [&](std::size_t begin, std::size_t end) {
        std::uint64_t played = 0;
        bool left = false;
        for (std::size_t i = first + begin; i < first + end; ++i) {
            RandomPlayouts::Stream& stream = playouts.streams_[i];
            if (!stream.left) continue;
            played += play_random(i, stream, std::min(stream.left, kPlayoutPliesPerVisit));
            left = left || stream.left;
        }
        plies.fetch_add(played, std::memory_order_relaxed);
        if (left) more.store(true, std::memory_order_relaxed);
    });
    playouts.plies_ += plies.load();
    playouts.more_ = playouts.more_ || more.load();
    playouts.next_ = last;
    if (last == size()) {  // a sweep over every game has ended
        playouts.finished_ = !playouts.more_;
        playouts.next_ = 0;
        playouts.more_ = false;
    }
}

std::uint64_t GameBatch::play_random(std::size_t i, RandomPlayouts::Stream& stream, std::uint64_t plies) {
    SelfPlayGame& game = games_[i];
    GameRng rng = stream.rng;  // a local copy, which the game's bytes cannot alias
    std::uint64_t played = 0;
    while (played < plies && !is_terminal(game)) {
        const MoveList moves = legal_actions_internal(game.position);
        if (moves.size == 0) break;
        apply(game, moves.moves[rng.below(moves.size)]);
        ++played;
    }
    stream.rng = rng;
    if (played) moves_[i].remember(game.position);
    // A game that stopped short has ended or has no move, and stays so.
    stream.left = played < plies || is_terminal(game) ? 0 : stream.left - played;
    return played;
}

}  // namespace quelmora::batch
