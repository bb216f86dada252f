// Reading and writing UCI move text.
#pragma once

#include <optional>
#include <string_view>

#include "core/types.h"

namespace quelmora {

// The move that the UTF-8 text names, or nothing. Four bytes name two squares; a fifth byte is a
// promotion letter (q, r, b, n); a text of six bytes or more is read from its first four alone.
// No position is consulted.
std::optional<MoveRecord> parse_uci_move(std::string_view text);

inline constexpr std::size_t kMaxUciLength = 5;

// Writes the move's text (4 or 5 characters, no terminator) to out and returns its length.
std::size_t write_uci_move(MoveRecord move, char* out);

}  // namespace quelmora
