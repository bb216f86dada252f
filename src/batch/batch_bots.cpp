#include "batch/batch_bots.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "core/movegen.h"
#include "learning/action_index.h"
#include "learning/compact.h"
#include "learning/observation.h"

namespace quelmora::batch {
namespace {

// What the greedy rule needs of one out-square, in a byte: the worth of an enemy piece seen on
// it plus one (0 for none), whether an enemy king is seen or remembered there, whether it is seen
// empty.
constexpr std::uint8_t kWorth = 15, kKing = 16, kEmpty = 32;
constexpr int kEnemyPawn = 6, kEnemyKing = 11, kSeenEmpty = 12, kPresences = 14;
constexpr std::array<std::uint8_t, 6> kWorthPlusOne{2, 4, 4, 6, 10, 1};  // pawn 1 ... queen 9, king 0

constexpr std::uint8_t facts_of(int presence, int belief) {
    std::uint8_t facts = 0;
    if (presence >= kEnemyPawn && presence <= kEnemyKing) facts = kWorthPlusOne[presence - kEnemyPawn];
    if (presence == kEnemyKing || belief == kEnemyKing) facts |= kKing;
    if (presence == kSeenEmpty) facts |= kEmpty;
    return facts;
}

// The facts of every byte a compact square can hold; codes of 182 and up tell nothing.
constexpr std::array<std::uint8_t, 256> code_facts() {
    std::array<std::uint8_t, 256> table{};
    for (int code = 0; code < kSquareCodes; ++code) table[code] = facts_of(code / kBeliefCodes, code % kBeliefCodes);
    return table;
}
inline constexpr auto kCodeFacts = code_facts();

// An order key of a value: a larger value has a larger key, both zeros are 0 and NaN is above
// all, so the first largest key is the channel numpy's argmax picks (the first NaN, else the
// first largest). Its magnitude bits, signed, grow with the value of a float32 or a float16.
std::int32_t order_key(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::int32_t magnitude = std::int32_t(bits & 0x7fffffffu);
    if (magnitude > 0x7f800000) return std::numeric_limits<std::int32_t>::max();
    return (bits >> 31) ? -magnitude : magnitude;
}

std::int32_t order_key(std::uint16_t half) {
    const std::int32_t magnitude = half & 0x7fff;
    if (magnitude > 0x7c00) return std::numeric_limits<std::int32_t>::max();
    return (half & 0x8000) ? -magnitude : magnitude;
}

template <int count, typename Element>
int first_largest(const Element* values) {
    std::array<std::int32_t, count> keys;
    std::int32_t most = std::numeric_limits<std::int32_t>::min();
    for (int c = 0; c < count; ++c)
        keys[std::size_t(c)] = order_key(values[c]), most = std::max(most, keys[std::size_t(c)]);
    int c = 0;
    while (keys[std::size_t(c)] != most) ++c;
    return c;
}

using Facts = std::array<std::uint8_t, 64>;

template <typename Element>
void read_planes(const Element* planes, Facts& facts) {
    for (int o = 0; o < 64; ++o) {
        const Element* square = planes + o * kChannels;
        facts[std::size_t(o)] =
            facts_of(first_largest<kPresences>(square), first_largest<kBeliefCodes>(square + kPresences));
    }
}

Facts read_facts(const BotRows& rows, std::size_t game) {
    Facts facts;
    if (rows.compact) {
        const std::uint8_t* codes = rows.compact + game * kCompactBytes;
        for (int o = 0; o < 64; ++o) facts[std::size_t(o)] = kCodeFacts[codes[o]];
    } else if (rows.halves) {
        read_planes(static_cast<const std::uint16_t*>(rows.observations) + game * kObservationSize, facts);
    } else {
        read_planes(static_cast<const float*>(rows.observations) + game * kObservationSize, facts);
    }
    return facts;
}

int action_at(const BotRows& rows, std::size_t game, std::size_t j) {
    const std::size_t at = game * rows.width + j;
    return rows.actions16 ? static_cast<const std::int16_t*>(rows.actions)[at]
                          : static_cast<const std::int32_t*>(rows.actions)[at];
}

// Where the listed moves land, out-square by out-square. A promotion's index names the pawn and
// the piece, not the target: one index comes once for each of the push, the capture toward the
// a-file and the one toward the h-file that is legal, in that order, and the pawn sees all three
// squares, so the k-th time an index comes it lands on the k-th of them that the row shows open.
class Landings {
public:
    explicit Landings(const Facts& facts) : facts_(facts) {}

    // -1 for a promotion that the row shows no room for (rows that no game wrote).
    int of(int index) {
        if (index < kPromotionBase) return index & 63;
        const int pawn = (index - kPromotionBase) >> 2;
        if (pawn < 48 || pawn >= 56) return -1;
        int k = seen_[std::size_t((pawn - 48) * 4 + (index & 3))]++;
        const int file = pawn & 7;
        if ((facts_[std::size_t(pawn + 8)] & kEmpty) && k-- == 0) return pawn + 8;
        if (file > 0 && (facts_[std::size_t(pawn + 7)] & kWorth) && k-- == 0) return pawn + 7;
        if (file < 7 && (facts_[std::size_t(pawn + 9)] & kWorth) && k == 0) return pawn + 9;
        return -1;
    }

private:
    static constexpr int kPromotionBase = 4096;
    const Facts& facts_;
    std::array<std::uint8_t, 32> seen_{};  // times each promoting pawn and piece has come
};

std::int32_t greedy_choice(const BotRows& rows, std::size_t game, std::size_t count, PythonRandom& stream) {
    const Facts facts = read_facts(rows, game);
    Landings landings(facts);
    std::array<std::uint16_t, kMaxMoves> kings, best;
    std::uint32_t king_count = 0, best_count = 0;
    int best_worth = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const int to = landings.of(action_at(rows, game, j));
        if (to < 0) continue;
        const std::uint8_t f = facts[std::size_t(to)];
        if (f & kKing) kings[king_count++] = std::uint16_t(j);
        const int worth = f & kWorth;
        if (worth > best_worth) best_worth = worth, best_count = 0;
        if (worth && worth == best_worth) best[best_count++] = std::uint16_t(j);
    }
    if (king_count) return kings[python_below(stream, king_count)];
    if (best_count) return best[python_below(stream, best_count)];
    return std::int32_t(python_below(stream, std::uint32_t(count)));
}

template <typename Choose>
void choose_each(const BotRows& rows, PythonRandom* streams, std::int32_t* choices, Choose choose) {
    for (std::size_t i = 0; i < rows.games; ++i) {
        const std::size_t count = std::size_t(rows.counts[i]);
        const bool chosen = count > 0 && (!rows.where || rows.where[i]);
        choices[i] = chosen ? choose(i, count, streams[i]) : -1;
    }
}

}  // namespace

void choose_random(const BotRows& rows, PythonRandom* streams, std::int32_t* choices) {
    choose_each(rows, streams, choices, [](std::size_t, std::size_t count, PythonRandom& stream) {
        return std::int32_t(python_below(stream, std::uint32_t(count)));
    });
}

void choose_greedy(const BotRows& rows, PythonRandom* streams, std::int32_t* choices) {
    choose_each(rows, streams, choices, [&rows](std::size_t game, std::size_t count, PythonRandom& stream) {
        return greedy_choice(rows, game, count, stream);
    });
}

std::int64_t first_bad_row(const BotRows& rows) {
    for (std::size_t i = 0; i < rows.games; ++i) {
        const std::int32_t count = rows.counts[i];
        if (count < 0 || std::size_t(count) > rows.width || std::size_t(count) > kMaxMoves) return std::int64_t(i);
        if (!rows.actions) continue;
        for (std::size_t j = 0; j < std::size_t(count); ++j) {
            const int index = action_at(rows, i, j);
            if (index < 0 || index >= kActionCount) return std::int64_t(i);
        }
    }
    return -1;
}

}  // namespace quelmora::batch
