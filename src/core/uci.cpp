/*
 * Converts moves between UCI text and square numbers, treating file and rank characters as offsets
 * from 'a' and '1'. Parsing returns nothing for malformed squares or an unknown fifth letter,
 * while writing relies on asserted ranges instead.
 */
#include "core/uci.h"

#include "core/assert.h"

namespace quelmora {
namespace {

std::optional<Square> read_square(char file, char rank) {
    if (file < 'a' || file > 'h' || rank < '1' || rank > '8') return std::nullopt;
    // For e4 this is file 4, rank 3: 3 * 8 + 4 = 28.
    return make_square(file - 'a', rank - '1');
}

std::optional<PieceKind> read_promotion(char letter) {
    switch (letter) {
        case 'q': return Queen;
        case 'r': return Rook;
        case 'b': return Bishop;
        case 'n': return Knight;
        default: return std::nullopt;
    }
}

// Indexed by PieceKind, so the order must follow that enum; p and k only hold their places, since
// writing accepts Knight to Queen.
constexpr char kPromotionLetters[] = {'p', 'n', 'b', 'r', 'q', 'k'};

}  // namespace

std::optional<MoveRecord> parse_uci_move(std::string_view text) {
    if (text.size() < 4) return std::nullopt;
    auto from = read_square(text[0], text[1]);
    auto to = read_square(text[2], text[3]);
    if (!from || !to) return std::nullopt;
    MoveRecord move{std::uint8_t(*from), std::uint8_t(*to), NoPiece};
    if (text.size() == 5) {
        auto promotion = read_promotion(text[4]);
        if (!promotion) return std::nullopt;
        move.promotion = *promotion;
    }
    return move;
}

std::size_t write_uci_move(MoveRecord move, char* out) {
    QUELMORA_ASSERT(on_board(move.from) && on_board(move.to));
    QUELMORA_ASSERT(move.promotion == NoPiece || (move.promotion >= Knight && move.promotion <= Queen));
    out[0] = char('a' + file_of(move.from));
    out[1] = char('1' + rank_of(move.from));
    out[2] = char('a' + file_of(move.to));
    out[3] = char('1' + rank_of(move.to));
    // Without a promotion, out[4] is left unwritten.
    if (move.promotion == NoPiece) return 4;
    out[4] = kPromotionLetters[move.promotion];
    return 5;
}

}  // namespace quelmora
