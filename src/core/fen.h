// Reading positions from FEN text.
#pragma once

#include <optional>
#include <string_view>

#include "core/position.h"

namespace quelmora {

inline constexpr std::string_view kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// The position that the text describes, or nothing when the text is refused. The halfmove clock
// and move number, when present, are ignored whatever they hold.
std::optional<Position> parse_fen(std::string_view text);

}  // namespace quelmora
