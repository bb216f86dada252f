// Reading positions from FEN text.
#pragma once

#include <optional>
#include <string_view>

#include "core/position.h"

namespace quelmora {

inline constexpr std::string_view kStartFen = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1";

// Whether a text may describe a position where the side to move can take the king: the side not
// to move attacked, or the kings side by side. Chess refuses one; a game reaches one, since a move
// may leave the own king attacked.
enum class KingCaptures { Refused, Allowed };

// The position that the text describes, or nothing when the text is refused: one king of each
// colour, castling rights only with their king and rook at home, and, unless `king_captures`
// allows it, the king of the side not to move safe. The halfmove clock and move number, when
// present, are ignored whatever they hold.
std::optional<Position> parse_fen(std::string_view text, KingCaptures king_captures = KingCaptures::Refused);

}  // namespace quelmora
