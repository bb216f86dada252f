// A batch of games from fuzzed FEN texts, then a sequence of batch calls of every kind. After
// every call each game must be consistent, and every answer must equal what the same calls give
// when made game by game on single games: the batch keeps its own bookkeeping, never its own rules.
//
// Input: a byte h (up to 1 + h % 8 games, 1 + (h >> 3) % 4 threads, every game eight times over
// when h & 0x20), that many lines of FEN text, each ended by a newline (refused ones are
// skipped), then calls. Each call starts with a byte b; b % 9 picks it and b & 0x10 a variant:
//   0  step: one byte per game (below); 32-bit choices with the variant, 64-bit ones without
//   1  step_index: one byte per game (below); 32-bit or 64-bit as for step
//   2  reset: one byte, bit i % 8 for game i
//   3  write_observations and write_compact (its rows expanded), with oracle for the variant
//   4  write_legal_mask
//   5  write_legal_actions: one byte for a too-narrow width, one for a wide-enough one
//   6  write_terminal, write_values for both players, write_turns
//   7  random_playouts: eight bytes of seed (only on batches of one or two games, twice at most);
//      the variant plays at most (next byte) plies per game, piece by piece, on any batch; each
//      game is also played out by both compiled paths of batch/random_plies.h
//   8  set_threads: 1 + (next byte) % 4
// A per-game byte v of step: 0xFF passes, 0xF0..0xFC name move count + (v - 0xF0), 0xFD is -2,
// 0xFE the least value of the type, any other the listed move v % count. Of step_index: 0xFF
// passes, 0xFE is 4352, 0xFD is -2, 0xFC the greatest value of the type, v < 0x80 the index of
// listed move v % count, any other with the next byte an arbitrary index below 4352.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "batch/game_batch.h"
#include "batch/observation_rows.h"
#include "batch/random_plies.h"
#include "batch/rng.h"
#include "checks.h"
#include "core/cpu_features.h"
#include "core/fen.h"
#include "game/game.h"
#include "input.h"
#include "learning/compact.h"

using namespace quelmora;
using namespace quelmora::fuzz;
using quelmora::batch::GameBatch;
using quelmora::batch::kPass;
using quelmora::batch::Refusal;

namespace {

// Field by field, each byte for byte: the padding between fields is the only thing left out.
bool same_record(const SelfPlayGame& a, const SelfPlayGame& b) {
    auto same = [](const auto& x, const auto& y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    const Position &p = a.position, &q = b.position;
    return same(a.mental_age, b.mental_age) && same(a.mental_boards, b.mental_boards) &&
           a.captured_king == b.captured_king && same(p.pieces, q.pieces) && same(p.colours, q.colours) &&
           p.occupied == q.occupied && same(p.board, q.board) && same(p.castling, q.castling) &&
           p.has_en_passant == q.has_en_passant && p.en_passant == q.en_passant && p.side_to_move == q.side_to_move;
}

// The batch under test and the same games kept one by one, which every answer is checked against.
struct Games {
    GameBatch batch;
    std::vector<SelfPlayGame> single;
    int playouts = 0;

    std::size_t size() const { return single.size(); }
    MoveList moves(std::size_t i) const { return legal_actions_internal(single[i].position); }
    Colour side(std::size_t i) const { return single[i].position.side_to_move; }
};

// A game equal to its single twin is as consistent as the twin was when last checked, so only
// calls that move or reset games need the (slower) consistency checks.
void check_games(const Games& games, bool moved) {
    require(games.batch.size() == games.size(), "the batch lost or gained games");
    for (std::size_t i = 0; i < games.size(); ++i) {
        require(same_record(games.batch.game(i), games.single[i]), "a batched game differs from the same single game");
        if (!moved) continue;
        check_position(games.batch.game(i).position);
        check_beliefs(games.batch.game(i));
    }
}

std::int64_t step_choice(std::uint8_t v, std::size_t count, std::int64_t least) {
    if (v == 0xFF) return kPass;
    if (v >= 0xF0 && v <= 0xFC) return std::int64_t(count) + (v - 0xF0);
    if (v == 0xFD) return -2;
    if (v == 0xFE) return least;
    return count == 0 ? 0 : v % count;
}

std::int64_t step_index(Input& in, std::uint8_t v, const MoveList& moves, Colour side, std::int64_t greatest) {
    if (v == 0xFF) return kPass;
    if (v == 0xFE) return kActionCount;
    if (v == 0xFD) return -2;
    if (v == 0xFC) return greatest;
    if (v < 0x80) return moves.size == 0 ? 0 : action_index(side, moves.moves[v % moves.size]);
    return ((v - 0x80) << 8 | in.take()) % kActionCount;
}

// What a step gives game by game: the first game whose value names no move refuses the whole
// step, and then no game moves; otherwise every game that does not pass plays the move named.
template <typename Name>
Refusal step_one_by_one(std::vector<SelfPlayGame>& games, const std::vector<std::int64_t>& values, Name name) {
    std::vector<std::optional<MoveRecord>> chosen(games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
        if (values[i] == kPass) continue;
        const MoveList moves = legal_actions_internal(games[i].position);
        chosen[i] = name(values[i], moves, games[i].position.side_to_move);
        if (!chosen[i]) return {std::int64_t(i), values[i], moves.size};
    }
    for (std::size_t i = 0; i < games.size(); ++i)
        if (chosen[i]) require(apply(games[i], *chosen[i]) != ApplyResult::EmptySource, "a listed move was refused");
    return {};
}

std::optional<MoveRecord> by_number(std::int64_t choice, const MoveList& moves, Colour) {
    if (choice < 0 || std::uint64_t(choice) >= moves.size) return std::nullopt;
    return moves.moves[choice];
}

// Promotions of one pawn to one piece share an index: the first listed move with it is played.
std::optional<MoveRecord> by_index(std::int64_t index, const MoveList& moves, Colour side) {
    for (MoveRecord move : moves)
        if (action_index(side, move) == index) return move;
    return std::nullopt;
}

// Runs one step (or step_index) on the batch and game by game, and checks that both agree, and
// that a refused step left every game's record exactly as it was, padding included.
template <typename Int>
void step(Games& games, Input& in, bool by_index_of_action) {
    std::vector<std::int64_t> values(games.size());
    for (std::size_t i = 0; i < games.size(); ++i) {
        const std::uint8_t v = in.take();
        values[i] = by_index_of_action
                        ? step_index(in, v, games.moves(i), games.side(i), std::numeric_limits<Int>::max())
                        : step_choice(v, games.moves(i).size, std::numeric_limits<Int>::min());
    }
    const std::vector<Int> typed(values.begin(), values.end());
    std::vector<unsigned char> before(games.size() * sizeof(SelfPlayGame));
    for (std::size_t i = 0; i < games.size(); ++i)
        std::memcpy(&before[i * sizeof(SelfPlayGame)], &games.batch.game(i), sizeof(SelfPlayGame));

    const Refusal got = by_index_of_action ? games.batch.step_index(typed.data()) : games.batch.step(typed.data());
    const Refusal want = by_index_of_action ? step_one_by_one(games.single, values, by_index)
                                            : step_one_by_one(games.single, values, by_number);
    require(got.game == want.game, "the batch refused another game than the single games");
    if (!want) return;
    require(got.choice == want.choice && got.moves == want.moves, "a refusal reports the wrong choice or count");
    for (std::size_t i = 0; i < games.size(); ++i)
        require(std::memcmp(&before[i * sizeof(SelfPlayGame)], &games.batch.game(i), sizeof(SelfPlayGame)) == 0,
                "a refused step changed a game");
}

void reset(Games& games, std::uint8_t bits) {
    std::vector<std::uint8_t> mask(games.size());
    // Any non-zero byte resets, not only 1.
    for (std::size_t i = 0; i < games.size(); ++i) mask[i] = bits & (1u << i % 8);
    games.batch.reset(mask.data());
    const SelfPlayGame start = new_game(*parse_fen(kStartFen));
    for (std::size_t i = 0; i < games.size(); ++i)
        if (mask[i]) games.single[i] = start;
}

void write_observations(Games& games, bool oracle) {
    std::vector<float> out(games.size() * batch::kObservationFloats, -7.0f);
    games.batch.write_observations(out.data(), oracle);
    for (float value : out) require(std::isfinite(value), "observation value is not finite");
    for (std::size_t i = 0; i < games.size(); ++i) {
        const Observation want = encode_flat_with_oracle(games.single[i], oracle);
        require(std::memcmp(&out[i * batch::kObservationFloats], want.data(), sizeof want) == 0,
                "a batched observation differs from the single game's");
    }
    // The compact rows hold the same observations: expanded, they are the same bits.
    std::vector<std::uint8_t> rows(games.size() * kCompactBytes, 0xAB);
    games.batch.write_compact(rows.data(), oracle);
    std::vector<float> expanded(out.size(), -7.0f);
    require(batch::expand_compact_rows(rows.data(), games.size(), expanded.data()) < 0,
            "a compact row holds a byte that is no square code");
    require(std::memcmp(expanded.data(), out.data(), out.size() * sizeof(float)) == 0,
            "an expanded compact row differs from the observation");
}

void write_legal_mask(Games& games) {
    std::vector<std::uint8_t> out(games.size() * batch::kMaskBytes, 0xAB);
    games.batch.write_legal_mask(out.data());
    std::vector<std::uint8_t> want(out.size(), 0);
    for (std::size_t i = 0; i < games.size(); ++i)
        for (MoveRecord move : games.moves(i)) want[i * batch::kMaskBytes + action_index(games.side(i), move)] = 1;
    // Compared at once first: a byte-by-byte loop under the fuzzer's instrumentation is slow.
    if (std::memcmp(out.data(), want.data(), out.size()) == 0) return;
    for (std::uint8_t byte : out) require(byte <= 1, "a mask byte is neither 0 nor 1");
    fail("a batched mask differs from the single game's moves");
}

// One width: each row must hold the first moves' indices in list order, then -1, and the first
// game with more moves than fit must be reported.
void write_legal_actions(Games& games, std::size_t width) {
    std::vector<std::int32_t> out(games.size() * width, 0x7F7F7F7F), counts(games.size(), -7);
    const std::int64_t overflow = games.batch.write_legal_actions(out.data(), width, counts.data());
    std::int64_t want_overflow = -1;
    for (std::size_t i = 0; i < games.size(); ++i) {
        const MoveList moves = games.moves(i);
        require(counts[i] == std::int32_t(moves.size), "a move count differs from the single game's");
        if (moves.size > width && want_overflow < 0) want_overflow = std::int64_t(i);
        for (std::size_t j = 0; j < width; ++j) {
            const std::int32_t index = out[i * width + j];
            if (j >= moves.size) {
                require(index == -1, "a legal-action row is not filled with -1 after its moves");
                continue;
            }
            require(index >= 0 && index < kActionCount, "a legal-action index out of range");
            require(index == action_index(games.side(i), moves.moves[j]), "a legal-action row differs from the moves");
        }
    }
    require(overflow == want_overflow, "the first game with too many moves is misreported");
}

void write_legal_actions(Games& games, Input& in) {
    std::size_t most = 0;
    for (std::size_t i = 0; i < games.size(); ++i) most = std::max(most, games.moves(i).size);
    const std::uint8_t narrow = in.take(), wide = in.take();
    if (most > 0) write_legal_actions(games, narrow % most);
    write_legal_actions(games, most + wide % 3);
}

void write_outcomes(Games& games) {
    const std::size_t n = games.size();
    std::vector<std::uint8_t> terminal(n, 0xAB), turns(n, 0xAB);
    std::vector<float> white(n, -7.0f), black(n, -7.0f);
    games.batch.write_terminal(terminal.data());
    games.batch.write_values(white.data(), true);
    games.batch.write_values(black.data(), false);
    games.batch.write_turns(turns.data());
    for (std::size_t i = 0; i < n; ++i) {
        const SelfPlayGame& game = games.single[i];
        require(terminal[i] == is_terminal(game), "a batched end of game differs from the single game's");
        require(white[i] == terminal_value(game, true) && black[i] == terminal_value(game, false),
                "a batched terminal value differs from the single game's");
        require(turns[i] == (games.side(i) == White), "a batched turn differs from the single game's");
    }
}

// Both compiled paths of a playout (batch/random_plies.h) leave `start` where `want` is, after as
// many plies.
void check_playout_paths(const SelfPlayGame& start, const SelfPlayGame& want, std::uint64_t plies, std::uint64_t seed,
                         std::size_t i, std::uint64_t limit) {
    for (bool popcnt : {false, true}) {
        if (popcnt && !has_popcnt()) continue;
        SelfPlayGame game = start;
        batch::GameRng rng(seed, i);
        const std::uint64_t played = popcnt ? batch::play_random_plies_popcnt(game, rng, limit)
                                            : batch::play_random_plies_portable(game, rng, limit);
        require(played == plies && same_record(game, want), "a compiled path of the playout plays another game");
    }
}

// Game i plays from its own stream (seed, i), whatever thread plays it and however the work is
// cut into pieces.
void random_playouts(Games& games, Input& in, bool limited) {
    std::uint64_t seed = 0;
    for (int k = 0; k < 8; ++k) seed = seed << 8 | in.take();
    const std::uint64_t limit = limited ? in.take() : batch::kNoLimit;
    if (!limited && (games.size() > 2 || games.playouts++ >= 2)) return;
    batch::RandomPlayouts playouts(games.size(), seed, limit);
    while (!playouts.finished()) games.batch.play_some(playouts);
    std::uint64_t want = 0;
    for (std::size_t i = 0; i < games.size(); ++i) {
        batch::GameRng rng(seed, i);
        SelfPlayGame& game = games.single[i];
        const SelfPlayGame start = game;
        std::uint64_t played = 0;
        for (; played < limit && !is_terminal(game); ++played) {
            const MoveList moves = legal_actions_internal(game.position);
            if (moves.size == 0) break;
            apply(game, moves.moves[rng.below(moves.size)]);
        }
        want += played;
        check_playout_paths(start, game, played, seed, i, limit);
    }
    require(playouts.plies() == want, "the batch counts another number of plies than the single games play");
}

// Returns whether the call may have moved or reset games.
bool call(Games& games, Input& in) {
    const std::uint8_t b = in.take();
    const bool variant = b & 0x10;
    switch (b % 9) {
        case 0:
        case 1:
            variant ? step<std::int32_t>(games, in, b % 9 == 1) : step<std::int64_t>(games, in, b % 9 == 1);
            return true;
        case 2: reset(games, in.take()); return true;
        case 3: write_observations(games, variant); return false;
        case 4: write_legal_mask(games); return false;
        case 5: write_legal_actions(games, in); return false;
        case 6: write_outcomes(games); return false;
        case 7: random_playouts(games, in, variant); return true;
        default: {
            const int threads = 1 + in.take() % 4;
            games.batch.set_threads(threads);
            require(games.batch.threads() == threads, "the batch runs another number of threads than asked");
            return false;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const std::uint8_t header = in.take();
    // The batch runs fewer than 32 games on the calling thread alone; copies make batches that
    // its workers share.
    const std::size_t copies = header & 0x20 ? 8 : 1;
    std::vector<SelfPlayGame> single;
    for (int i = 0; i < 1 + header % 8; ++i) {
        const auto text = in.take_line();
        if (!text) break;
        if (auto position = parse_fen(*text)) single.insert(single.end(), copies, new_game(*position));
    }
    if (single.empty()) return 0;

    Games games{GameBatch(single, 1 + (header >> 3) % 4), single};
    check_games(games, true);
    while (!in.empty()) check_games(games, call(games, in));
    return 0;
}
