#include "core/write_fen.h"

namespace quelmora {
namespace {

constexpr char kLetters[] = "pnbrqk";

char piece_letter(Occupant cell) {
    const char letter = kLetters[cell.kind];
    return cell.colour == White ? char(letter - 'a' + 'A') : letter;
}

void write_placement(const Position& p, std::string& out) {
    for (int rank = 7; rank >= 0; --rank) {
        int empty = 0;
        for (int file = 0; file < 8; ++file) {
            const Occupant cell = occupant_at(p, make_square(file, rank));
            if (cell.colour == NoColour) {
                ++empty;
                continue;
            }
            if (empty) out += char('0' + empty);
            empty = 0;
            out += piece_letter(cell);
        }
        if (empty) out += char('0' + empty);
        if (rank) out += '/';
    }
}

void write_castling(const Position& p, std::string& out) {
    const std::size_t before = out.size();
    if (p.castling[White] & kKingside) out += 'K';
    if (p.castling[White] & kQueenside) out += 'Q';
    if (p.castling[Black] & kKingside) out += 'k';
    if (p.castling[Black] & kQueenside) out += 'q';
    if (out.size() == before) out += '-';
}

// The pawn of the side not to move stands on its 4th rank (White's 4th, Black's 5th), after a
// double step of the usual shape; the square it passed over is one rank behind it.
void write_en_passant(const Position& p, std::string& out) {
    const Colour mover = opponent(p.side_to_move);
    const int usual_rank = mover == White ? 3 : 4;
    if (!p.has_en_passant || rank_of(p.en_passant) != usual_rank) {
        out += '-';
        return;
    }
    const Square passed = mover == White ? p.en_passant - 8 : p.en_passant + 8;
    out += char('a' + file_of(passed));
    out += char('1' + rank_of(passed));
}

}  // namespace

std::string write_fen(const Position& p) {
    // An inconsistent record would name a piece letter from beyond the table.
    QUELMORA_ASSERT(is_consistent(p));
    std::string out;
    write_placement(p, out);
    out += p.side_to_move == White ? " w " : " b ";
    write_castling(p, out);
    out += ' ';
    write_en_passant(p, out);
    out += " 0 1";
    return out;
}

}  // namespace quelmora
