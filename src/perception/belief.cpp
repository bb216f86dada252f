#include "perception/belief.h"

#include <array>
#include <bit>
#include <cstring>

#include "perception/visibility.h"

namespace quelmora {
namespace {

// The refresh works on groups of squares at once, in the compiler's portable vector types, and
// without a branch on whether each square is seen: that follows no pattern a branch predictor
// could learn, and mispredicted branches would cost more than the work itself.
using Ages = float __attribute__((vector_size(16)));              // 4 squares
using AgeLanes = std::uint32_t __attribute__((vector_size(16)));  // their bits
using CellLanes = std::uint16_t __attribute__((vector_size(16)));  // 8 squares, one BeliefCell each
using CodeLanes = std::uint8_t __attribute__((vector_size(8)));    // the same 8 squares' bytes

static_assert(sizeof(BeliefCell) == sizeof(std::uint16_t));

// kUnseen[bits]: all ones in the lanes of the four squares whose bits of `bits` are clear. A look-up
// costs one load where spreading the bits over the lanes costs several instructions per group.
constexpr std::array<std::array<std::uint32_t, 4>, 16> unseen_lanes() {
    std::array<std::array<std::uint32_t, 4>, 16> table{};
    for (unsigned bits = 0; bits < 16; ++bits)
        for (unsigned lane = 0; lane < 4; ++lane) table[bits][lane] = (bits >> lane) & 1 ? 0 : ~0u;
    return table;
}
alignas(16) constexpr auto kUnseen = unseen_lanes();

// Unseen squares age by one; seen ones go back to 0.
void age_squares(float* age, Bitboard seen) {
    for (int group = 0; group < 16; ++group) {
        Ages ages;
        AgeLanes unseen;
        std::memcpy(&ages, age + 4 * group, sizeof ages);
        std::memcpy(&unseen, kUnseen[(seen >> (4 * group)) & 15].data(), sizeof unseen);
        ages = reinterpret_cast<Ages>(reinterpret_cast<AgeLanes>(ages + 1.0f) & unseen);
        std::memcpy(age + 4 * group, &ages, sizeof ages);
    }
}

// The squares' bytes of the position as BeliefCells, whose first byte is the colour.
CellLanes widen(CodeLanes codes) {
    const CellLanes wide = __builtin_convertvector(codes, CellLanes);
    const CellLanes colour = wide & 0x0F, kind = wide >> 4;
    if constexpr (std::endian::native == std::endian::little) return colour | (kind << 8);
    return (colour << 8) | kind;
}

// Seen squares record what stands on them now; the others keep what was seen there before.
void record_squares(BeliefCell* cells, const std::uint8_t* board, Bitboard seen) {
    constexpr CellLanes kBit = {1, 2, 4, 8, 16, 32, 64, 128};
    for (int group = 0; group < 8; ++group) {
        CellLanes old_cells;
        CodeLanes codes;
        std::memcpy(&old_cells, cells + 8 * group, sizeof old_cells);
        std::memcpy(&codes, board + 8 * group, sizeof codes);
        const CellLanes now = widen(codes);
        CellLanes seen_lanes = (CellLanes{} + std::uint16_t((seen >> (8 * group)) & 255)) & kBit;
        CellLanes take = reinterpret_cast<CellLanes>(seen_lanes != 0);
        CellLanes cells_now = (now & take) | (old_cells & ~take);
        std::memcpy(cells + 8 * group, &cells_now, sizeof cells_now);
    }
}

}  // namespace

void look(const Position& p, Colour c, float* age, BeliefCell* cells) {
    QUELMORA_ASSERT(c <= Black);
    look_at(p, compute_visibility_bb(p, c), age, cells);
}

void look_at(const Position& p, Bitboard seen, float* age, BeliefCell* cells) {
    QUELMORA_ASSERT(age != nullptr && cells != nullptr);
    age_squares(age, seen);
    record_squares(cells, p.board.data(), seen);
}

}  // namespace quelmora
