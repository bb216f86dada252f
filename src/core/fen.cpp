#include "core/fen.h"

#include <array>

#include "core/attacks.h"

namespace quelmora {
namespace {

// The first four blank-separated fields; consecutive blanks give empty fields.
std::optional<std::array<std::string_view, 4>> split_fields(std::string_view text) {
    std::array<std::string_view, 4> fields;
    for (std::string_view& field : fields) {
        std::size_t blank = text.find(' ');
        field = text.substr(0, blank);
        if (blank == std::string_view::npos) {
            if (&field != &fields.back()) return std::nullopt;
            break;
        }
        text.remove_prefix(blank + 1);
    }
    return fields;
}

std::optional<PieceKind> kind_of_letter(char lower) {
    switch (lower) {
        case 'p': return Pawn;
        case 'n': return Knight;
        case 'b': return Bishop;
        case 'r': return Rook;
        case 'q': return Queen;
        case 'k': return King;
        default: return std::nullopt;
    }
}

// The cursor wraps: past file h it returns to file a of the same rank, and below rank 1 it
// returns to rank 8. Neither the squares per rank nor the ranks are counted, and a later piece
// on a filled square replaces the earlier one.
bool read_placement(std::string_view field, Position& p) {
    int file = 0, rank = 7;
    for (char ch : field) {
        if (ch >= '1' && ch <= '8') {
            file = (file + (ch - '0')) % 8;
        } else if (ch == '/') {
            file = 0;
            rank = (rank + 7) % 8;
        } else {
            bool white = ch >= 'A' && ch <= 'Z';
            auto kind = kind_of_letter(white ? char(ch - 'A' + 'a') : ch);
            if (!kind) return false;
            put_piece(p, make_square(file, rank), *kind, white ? White : Black);
            file = (file + 1) % 8;
        }
    }
    return true;
}

std::optional<Colour> read_side(std::string_view field) {
    if (field == "w" || field == "W") return White;
    if (field == "b" || field == "B") return Black;
    return std::nullopt;
}

CastlingRights rights_named(std::string_view field, char kingside, char queenside) {
    return CastlingRights((field.find(kingside) != field.npos ? kKingside : 0) |
                          (field.find(queenside) != field.npos ? kQueenside : 0));
}

// Only the file of the en-passant field counts: the square is the double-stepped pawn's own, on
// the rank in front of the side to move, and it is kept only when a pawn of the side to move
// stands beside it.
void read_en_passant(std::string_view field, Position& p) {
    if (field.size() < 2 || field[0] < 'a' || field[0] > 'h' || field[1] < '1' || field[1] > '8') return;
    int file = field[0] - 'a';
    int rank = p.side_to_move == White ? 4 : 3;
    Bitboard beside = 0;
    if (file > 0) beside |= square_bb(make_square(file - 1, rank));
    if (file < 7) beside |= square_bb(make_square(file + 1, rank));
    if (beside & pieces_of(p, Pawn, p.side_to_move)) {
        p.has_en_passant = 1;
        p.en_passant = std::uint8_t(make_square(file, rank));
    }
}

bool is_sane(const Position& p, KingCaptures king_captures) {
    Colour us = p.side_to_move, them = opponent(us);
    Bitboard our_king = pieces_of(p, King, us), their_king = pieces_of(p, King, them);
    if (count(our_king) != 1 || count(their_king) != 1) return false;
    if (p.has_en_passant && !contains(pieces_of(p, Pawn, them), p.en_passant)) return false;
    if (!castling_pieces_at_home(p, White) || !castling_pieces_at_home(p, Black)) return false;
    if (king_captures == KingCaptures::Allowed) return true;
    // The side to move may be in check; the side that just moved may not.
    if (is_attacked(p, lowest(their_king), us)) return false;
    return !(king_attacks(lowest(our_king)) & their_king);
}

}  // namespace

std::optional<Position> parse_fen(std::string_view text, KingCaptures king_captures) {
    auto fields = split_fields(text);
    if (!fields) return std::nullopt;
    auto [placement, side, castling, en_passant] = *fields;

    Position p = empty_position();
    if (!read_placement(placement, p)) return std::nullopt;
    auto colour = read_side(side);
    if (!colour) return std::nullopt;
    p.side_to_move = *colour;
    p.castling = {rights_named(castling, 'K', 'Q'), rights_named(castling, 'k', 'q')};
    read_en_passant(en_passant, p);
    if (!is_sane(p, king_captures)) return std::nullopt;
    QUELMORA_ASSERT(is_consistent(p));
    return p;
}

}  // namespace quelmora
