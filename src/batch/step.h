// One call per ply: the choices of a step and the outputs it writes for the positions after it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quelmora::batch {

// A choice that leaves its game as it is, for games that wait (a finished game before reset).
inline constexpr std::int64_t kPass = -1;

// The first game (lowest index) whose choice names no legal move; game < 0 when all were fine.
struct Refusal {
    std::int64_t game = -1;
    std::int64_t choice = 0;
    std::size_t moves = 0;  // how many legal moves that game has

    explicit operator bool() const { return game >= 0; }
};

// One choice per game, 32-bit or 64-bit: a move number, or an action index when `by_index`.
struct StepChoices {
    const void* values = nullptr;
    bool wide = false;  // int64 rather than int32
    bool by_index = false;

    std::int64_t at(std::size_t i) const {
        return wide ? static_cast<const std::int64_t*>(values)[i]
                    : std::int64_t(static_cast<const std::int32_t*>(values)[i]);
    }
};

enum class Precision { Float32, Float16 };
enum class MaskLayout { Bytes, Bits };  // one byte per action, or eight actions per byte

// Where a step writes, row i for game i; a null pointer leaves that output out. Bytes of flags
// are 0 or 1; Float16 observations are IEEE half floats, each the nearest to the float32 value
// (ties to even); bit j of byte k of a Bits mask row is action 8k + j.
struct StepOutputs {
    void* observations = nullptr;  // 64 * 35 values per row
    Precision precision = Precision::Float32;
    bool oracle = false;  // for the observations and the compact rows
    std::uint8_t* compact = nullptr;  // kCompactBytes per row (learning/compact.h)
    std::uint8_t* legal_mask = nullptr;  // 4352 bytes or 544 bytes per row
    MaskLayout mask_layout = MaskLayout::Bytes;
    void* legal_actions = nullptr;  // rows of `width` int32, or int16 when `narrow_actions`
    bool narrow_actions = false;
    std::size_t width = 0;
    bool pad = true;  // entries of legal_actions past the count are -1; otherwise left as they were
    std::int32_t* counts = nullptr;  // the number of legal moves, with or without their rows
    std::uint8_t* terminal = nullptr;
    float* values = nullptr;  // the result for White
    // Games that have ended after the move start again once their terminal flag and value are
    // written, and the rest is written for the new game.
    bool reset = false;
};

struct StepResult {
    Refusal refusal;  // when set, nothing was played or written
    // The first game whose moves did not fit in a row of legal_actions (-1: none); the step was
    // played and every output written, that row with its first `width` moves.
    std::int64_t overflow = -1;
    std::size_t overflow_moves = 0;  // how many legal moves that game has
    // The step was under way in the background when the process forked: in the child it never ends.
    bool abandoned = false;
};

}  // namespace quelmora::batch
