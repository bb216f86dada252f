#include "learning/observation.h"

#include "perception/visibility.h"

namespace quelmora {
namespace {

// How much of the opponent's material is gone, the same on every square. Kings are not counted.
std::array<float, 5> missing_material(const Position& p, Colour them) {
    auto n = [&](PieceKind k) { return float(count(pieces_of(p, k, them))); };
    return {(8.0f - n(Pawn)) * 0.125f, (2.0f - n(Knight)) * 0.5f, (2.0f - n(Bishop)) * 0.5f,
            (2.0f - n(Rook)) * 0.5f, 1.0f - n(Queen)};
}

}  // namespace

Observation encode_flat_with_oracle(const SelfPlayGame& game, bool oracle) {
    const Position& p = game.position;
    const Colour us = p.side_to_move, them = opponent(us);
    const Bitboard visible = oracle ? ~Bitboard{0} : compute_visibility_bb(p, us);
    const float* age = &game.mental_age[us * 64];
    const BeliefCell* cells = &game.mental_boards[us * 64];
    const auto material = missing_material(p, them);

    Observation out{};
    for (Square i = 0; i < 64; ++i) {
        float* square = &out[out_square(us, i) * kChannels];
        if (!contains(visible, i)) {
            square[kNotVisible] = 1.0f;
        } else if (PieceKind k = kind_at(p, i); k == NoPiece) {
            square[kVisibleEmpty] = 1.0f;
        } else {
            square[(colour_at(p, i) == us ? kVisibleOwn : kVisibleEnemy) + k] = 1.0f;
        }
        const BeliefCell cell = cells[i];
        if (cell.colour == NoColour) {
            square[kBelievedEmpty] = 1.0f;
        } else {
            square[(cell.colour == us ? kBelievedOwn : kBelievedEnemy) + cell.kind] = 1.0f;
        }
        square[kStaleness] = 1.0f / (age[i] + 1.0f);
        for (int m = 0; m < 5; ++m) square[kEnemyMissing + m] = material[m];
    }
    // The rights sit on the side's first two out-squares only (a1 and b1 of its own frame).
    const CastlingRights rights = p.castling[us];
    out[0 * kChannels + kOwnKingside] = (rights & kKingside) ? 1.0f : 0.0f;
    out[1 * kChannels + kOwnQueenside] = (rights & kQueenside) ? 1.0f : 0.0f;
    return out;
}

}  // namespace quelmora
