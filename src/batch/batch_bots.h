// The random and greedy bots for every game of a batch, choosing from the rows a step writes:
// the observation of the side to move (compact, float32 or float16), its legal action indices and their
// counts. Game i draws from its own stream (python_random.h), so each game gets the move that
// the Python bot seeded alike picks from the same view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "batch/python_random.h"

namespace quelmora::batch {

// The rows of N games, checked by the caller: counts from 0 to the row width and kMaxMoves.
struct BotRows {
    std::size_t games;
    const std::uint8_t* compact;  // N x kCompactBytes, or null where observations are given
    const void* observations;  // N x kObservationSize, float32, or float16 (halves)
    bool halves;
    const void* actions;  // N x width, int32 or int16 (actions16)
    bool actions16;
    std::size_t width;
    const std::int32_t* counts;
    const std::uint8_t* where;  // N flags, or null for every game
};

// Writes to choices[i] a uniformly random move number of game i, or -1 where it has no move or
// is left out; only the games that choose draw from their streams.
void choose_random(const BotRows& rows, PythonRandom* streams, std::int32_t* choices);

// The same for the greedy rule: a move onto an enemy king the side sees or remembers, else a
// capture of the most valuable enemy piece it sees, else any move; one of them at random.
void choose_greedy(const BotRows& rows, PythonRandom* streams, std::int32_t* choices);

// The first game whose counts or listed indices no step can write (a count past the width or
// kMaxMoves, an index outside the action range), or -1: such rows are refused before any draw.
std::int64_t first_bad_row(const BotRows& rows);

}  // namespace quelmora::batch
