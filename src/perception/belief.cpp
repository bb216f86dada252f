#include "perception/belief.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "perception/visibility.h"

namespace quelmora {
namespace {

// The refresh works on groups of squares at once, in the compiler's portable vector types, and
// without a branch on whether each square is seen: that follows no pattern a branch predictor
// could learn, and mispredicted branches would cost more than the work itself.
using Ages = float __attribute__((vector_size(16)));              // 4 squares
using AgeLanes = std::uint32_t __attribute__((vector_size(16)));  // their bits
using Bytes = std::uint8_t __attribute__((vector_size(16)));      // 16 squares' bytes, or 8 cells

// A cell is two bytes, colour first, whatever the byte order of the processor.
static_assert(sizeof(BeliefCell) == 2 && offsetof(BeliefCell, colour) == 0);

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

// kSeenCells[bits]: all ones in both bytes of each of eight cells whose square's bit of `bits`
// is set.
constexpr std::array<std::array<std::uint8_t, 16>, 256> seen_cells() {
    std::array<std::array<std::uint8_t, 16>, 256> table{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned byte = 0; byte < 16; ++byte) table[bits][byte] = (bits >> (byte / 2)) & 1 ? 0xFF : 0;
    return table;
}
alignas(16) constexpr auto kSeenCells = seen_cells();

// Seen squares record what stands on them now; the others keep what was seen there before. A
// square's byte holds the colour in its low nibble and the kind in its high one: the two nibbles
// of sixteen squares, interleaved byte by byte, are their sixteen cells.
void record_squares(BeliefCell* cells, const std::uint8_t* board, Bitboard seen) {
    for (int sixteen = 0; sixteen < 4; ++sixteen) {
        Bytes codes;
        std::memcpy(&codes, board + 16 * sixteen, sizeof codes);
        const Bytes colour = codes & 0x0F, kind = codes >> 4;
        const Bytes now[2] = {
            __builtin_shufflevector(colour, kind, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23),
            __builtin_shufflevector(colour, kind, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31)};
        for (int half = 0; half < 2; ++half) {
            const int group = 2 * sixteen + half;  // eight squares
            Bytes old_cells, take;
            std::memcpy(&old_cells, cells + 8 * group, sizeof old_cells);
            std::memcpy(&take, kSeenCells[(seen >> (8 * group)) & 255].data(), sizeof take);
            const Bytes cells_now = (now[half] & take) | (old_cells & ~take);
            std::memcpy(cells + 8 * group, &cells_now, sizeof cells_now);
        }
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
