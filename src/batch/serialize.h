// Games as bytes: a compact, versioned format that a batch is saved in, sent to another process
// in and rebuilt from (docs/serialization.md describes it byte by byte).
//
// The format holds only what a game is: the position, both belief boards, both sets of staleness
// counters and the captured king. Nothing a batch derives from them (the move lists it keeps) is
// stored; a reader recomputes it. Decoding checks every byte it reads and refuses data that no
// game can hold, with a message that names the game and the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "game/record.h"

namespace quelmora::batch {

inline constexpr char kFormatMagic[8] = {'Q', 'L', 'M', 'R', 'G', 'A', 'M', 'E'};
inline constexpr std::uint32_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kGameBytes = 904;

// The bytes that `games` games take.
constexpr std::size_t encoded_size(std::size_t games) { return kHeaderBytes + games * kGameBytes; }

// Writes the header and one record per game; `out` holds encoded_size(count) bytes.
void encode_games(const SelfPlayGame* games, std::size_t count, std::uint8_t* out);

// The games that `data` holds (from 1 to `max_games` of them), or why it is refused.
std::variant<std::vector<SelfPlayGame>, std::string> decode_games(const std::uint8_t* data, std::size_t size,
                                                                  std::size_t max_games);

// The same work in pieces, for a caller that looks for an interrupt between two of them.
// Writes the header of `count` games into `out`.
void encode_header(std::size_t count, std::uint8_t* out);
// Writes the records of games[begin, end) at their places in `out`.
void encode_records(const SelfPlayGame* games, std::size_t begin, std::size_t end, std::uint8_t* out);
// The number of games that the header of `data` announces, or why the data is refused.
std::variant<std::size_t, std::string> decode_header(const std::uint8_t* data, std::size_t size, std::size_t max_games);
// Reads records [begin, end) of `data` into games[begin, end); empty, or why the first refused one is.
std::string decode_records(const std::uint8_t* data, std::size_t begin, std::size_t end, SelfPlayGame* games);

}  // namespace quelmora::batch
