#include "batch/sighting.h"

#include <cmath>

#include "core/movegen.h"
#include "learning/observation.h"
#include "perception/visibility.h"

namespace quelmora::batch {
namespace {

// The one presence channel (0-13) of a square that is 1, all others 0; -1 for anything else.
int presence_of(const float* square) {
    int hot = -1;
    for (int c = kVisibleOwn; c <= kNotVisible; ++c) {
        if (square[c] == 1.0f && hot < 0)
            hot = c;
        else if (square[c] != 0.0f)
            return -1;
    }
    return hot;
}

// The count that a material channel (missing share `value` of `full` pieces) stands for.
std::optional<int> count_from(float value, int full) {
    const float n = float(full) - value * float(full);
    if (!(n >= 0.0f) || n > 64.0f || n != std::nearbyint(n)) return std::nullopt;
    return int(n);
}

}  // namespace

bool MoveSet::add(MoveRecord m) {
    if (has(m)) return false;
    bits_[key(m) >> 6] |= std::uint64_t{1} << (key(m) & 63);
    ++size_;
    return true;
}

std::optional<Sighting> read_sighting(std::span<const float> observation, Colour side) {
    if (observation.size() != std::size_t(kObservationSize)) return std::nullopt;
    Sighting s{};
    s.side = side;
    const Colour enemy = opponent(side);
    for (Square o = 0; o < 64; ++o) {
        const float* square = observation.data() + o * kChannels;
        const Square i = out_square(side, o);
        const int hot = presence_of(square);
        if (hot < 0) return std::nullopt;
        if (hot == kNotVisible) continue;
        s.seen |= square_bb(i);
        if (hot == kVisibleEmpty) continue;
        const bool own = hot < kVisibleEnemy;
        const int kind = own ? hot - kVisibleOwn : hot - kVisibleEnemy;
        s.pieces[(own ? side : enemy) * 6 + kind] |= square_bb(i);
    }
    s.rights = CastlingRights((observation[kOwnKingside] == 1.0f ? kKingside : 0) |
                              (observation[kChannels + kOwnQueenside] == 1.0f ? kQueenside : 0));
    constexpr int kFull[5] = {8, 2, 2, 2, 1};
    for (int k = 0; k < 5; ++k) {
        const auto n = count_from(observation[kEnemyMissing + k], kFull[k]);
        if (!n) return std::nullopt;
        s.enemy_counts[k] = *n;
    }
    return s;
}

bool reproduces(const Position& p, const Sighting& sighting) {
    const Colour us = sighting.side, them = opponent(us);
    const Bitboard seen = compute_visibility_bb(p, us);
    if (seen != sighting.seen || p.castling[us] != sighting.rights) return false;
    for (int c = 0; c < 2; ++c)
        for (int k = Pawn; k <= King; ++k)
            if ((p.pieces[k] & p.colours[c] & seen) != sighting.pieces[c * 6 + k]) return false;
    for (int k = Pawn; k <= Queen; ++k)
        if (count(pieces_of(p, PieceKind(k), them)) != sighting.enemy_counts[k]) return false;
    std::array<MoveRecord, kMaxMoves> moves;
    const std::size_t n = generate_moves(p, moves.data());
    if (n != sighting.moves.size()) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!sighting.moves.has(moves[i])) return false;
    return true;
}

}  // namespace quelmora::batch
