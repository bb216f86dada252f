#include "batch/sighting.h"

#include <cmath>

#include "core/movegen.h"
#include "learning/observation.h"
#include "perception/visibility.h"

namespace quelmora::batch {
namespace {

// A set of moves, looked up by from, to and promotion.
class MoveSet {
public:
    // Adds a move; returns false when it was there already.
    bool add(MoveRecord m) {
        if (has(m)) return false;
        bits_[key(m) >> 6] |= std::uint64_t{1} << (key(m) & 63);
        ++size_;
        return true;
    }
    bool has(MoveRecord m) const { return (bits_[key(m) >> 6] >> (key(m) & 63)) & 1; }
    std::size_t size() const { return size_; }

private:
    static constexpr unsigned key(MoveRecord m) { return (unsigned(m.from) * 64 + m.to) * 8 + m.promotion; }

    std::array<std::uint64_t, 64 * 64 * 8 / 64> bits_{};
    std::size_t size_ = 0;
};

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

constexpr int forward(Colour c) { return c == White ? 8 : -8; }

// The square that the pawn of the en-passant square is taken on, behind it.
constexpr Square en_passant_target(const Position& p, Colour us) { return p.en_passant + forward(us); }

// The seen pieces alone, with the side's rights and the side to move.
Position seen_position(const Sighting& s) {
    Position p = empty_position();
    p.side_to_move = s.side;
    p.castling[s.side] = s.rights;
    for (int c = 0; c < 2; ++c)
        for (int k = Pawn; k <= King; ++k)
            for_each_square(s.pieces[c * 6 + k], [&](Square sq) { put_piece(p, sq, PieceKind(k), Colour(c)); });
    return p;
}

// Whether `m` could be a capture en passant in a position that shows `s`: a pawn of the side
// moving diagonally onto an empty seen square behind a seen enemy pawn on its rank.
bool en_passant_shaped(const Sighting& s, MoveRecord m) {
    const Colour us = s.side, them = opponent(us);
    const Bitboard occupied = [&] {
        Bitboard all = 0;
        for (Bitboard b : s.pieces) all |= b;
        return all;
    }();
    const Square behind = m.to - forward(us);
    return m.promotion == NoPiece && contains(s.pieces[us * 6 + Pawn], m.from) &&
           contains(pawn_attacks(us, m.from), m.to) && rank_of(m.to) == (us == White ? 5 : 2) &&
           contains(s.seen, m.to) && !contains(occupied, m.to) && contains(s.pieces[them * 6 + Pawn], behind);
}

// Sets the capture en passant of `s` from the legal moves, and whether they are those of a
// position that shows the rest of `s`: the moves of its seen pieces, and captures en passant
// onto one square.
void read_moves(Sighting& s, std::span<const MoveRecord> legal_moves) {
    MoveSet derived, listed;
    std::array<MoveRecord, kMaxMoves> moves;
    const std::size_t n = generate_moves(seen_position(s), moves.data());
    for (std::size_t i = 0; i < n; ++i) derived.add(moves[i]);
    std::size_t matched = 0;
    s.possible = true;
    for (MoveRecord m : legal_moves) {
        if (!listed.add(m)) continue;
        if (derived.has(m)) {
            ++matched;
        } else if (en_passant_shaped(s, m) && (!s.en_passant_takers || m.to == s.en_passant_target)) {
            s.en_passant_takers |= square_bb(m.from);
            s.en_passant_target = m.to;
        } else {
            s.possible = false;
        }
    }
    if (matched != derived.size()) s.possible = false;
}

}  // namespace

std::optional<Sighting> read_sighting(std::span<const float> observation, Colour side,
                                      std::span<const MoveRecord> legal_moves) {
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
    read_moves(s, legal_moves);
    return s;
}

bool reproduces(const Position& p, const Sighting& sighting) {
    const Colour us = sighting.side, them = opponent(us);
    const Bitboard seen = compute_visibility_bb(p, us);
    if (!sighting.possible || seen != sighting.seen || p.castling[us] != sighting.rights) return false;
    for (int c = 0; c < 2; ++c)
        for (int k = Pawn; k <= King; ++k)
            if ((p.pieces[k] & p.colours[c] & seen) != sighting.pieces[c * 6 + k]) return false;
    for (int k = Pawn; k <= Queen; ++k)
        if (count(pieces_of(p, PieceKind(k), them)) != sighting.enemy_counts[k]) return false;
    const Bitboard takers =
        p.has_en_passant ? pawn_attacks(them, en_passant_target(p, us)) & pieces_of(p, Pawn, us) : 0;
    return takers == sighting.en_passant_takers && (!takers || en_passant_target(p, us) == sighting.en_passant_target);
}

}  // namespace quelmora::batch
